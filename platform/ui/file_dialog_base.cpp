/*
 * Prepares what the backends' DoModal reads: the constructor copies its C strings and cuts the
 * filter into m_labels and m_patterns, which grow together so that one index serves both.
 * ProposedFileName touches no dialog; its result can be passed to the constructor as pszFileName.
 */
#include "platform/ui/file_dialog.h"

// The file dialogs' platform-neutral part: the filter read into labels and patterns, and the
// name that Save As proposes. The backends show the dialog.

#include <algorithm>
#include <string_view>

namespace ui {

CFileDialog::CFileDialog(bool bOpenFileDialog, const char* pszDefExt, const char* pszFileName, std::uint32_t dwFlags,
                         const char* pszFilter, NativeWidget* pParent)
    : m_strTitle(bOpenFileDialog ? "File Open" : "File Save As"),
      m_bOpenFileDialog(bOpenFileDialog),
      m_strDefExt(pszDefExt ? pszDefExt : ""),
      m_strFileName(pszFileName ? pszFileName : ""),
      m_dwFlags(dwFlags),
      m_pParent(pParent) {
  std::string_view filter = pszFilter ? pszFilter : "";
  // For "All Files (*.*)|*.*||" the first pass takes the label up to the first bar and "*.*" up to
  // the second; the bar left at the front ends the loop.
  while (!filter.empty() && filter.front() != '|') {
    const std::size_t bar = filter.find('|');
    const std::string_view label = filter.substr(0, bar);
    filter = bar == std::string_view::npos ? std::string_view() : filter.substr(bar + 1);
    const std::size_t end = std::min(filter.find('|'), filter.size());
    const std::string_view patterns = filter.substr(0, end);
    filter = end < filter.size() ? filter.substr(end + 1) : std::string_view();
    m_labels.emplace_back(label);
    // Added even when the pattern text is empty, which keeps both vectors the same length.
    std::vector<std::string>& list = m_patterns.emplace_back();
    for (std::size_t pos = 0; pos < patterns.size();) {
      const std::size_t semicolon = std::min(patterns.find(';', pos), patterns.size());
      // Empty patterns are skipped: "*.log;;*.txt" gives two.
      if (semicolon > pos) list.emplace_back(patterns.substr(pos, semicolon - pos));
      pos = semicolon + 1;
    }
  }
}

std::string ProposedFileName(const std::string& strTitle) {
  std::string name = strTitle.substr(0, 8);
  // A title that starts with one of these gives an empty name.
  const std::size_t cut = name.find_first_of(" #%;/\\");
  if (cut != std::string::npos) name.resize(cut);
  return name;
}

}  // namespace ui
