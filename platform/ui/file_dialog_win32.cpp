#include "platform/ui/file_dialog.h"

#include <string_view>

#include "platform/ui/app.h"
#include "platform/ui/win32_native.h"

// The system's Open and Save As dialogs (GetOpenFileNameA, GetSaveFileNameA).

#include <commdlg.h>

namespace ui {

CFileDialog::CFileDialog(bool bOpenFileDialog, const char* pszDefExt, const char* pszFileName, std::uint32_t dwFlags,
                         const char* pszFilter, NativeWidget* pParent)
    : m_strTitle(bOpenFileDialog ? "File Open" : "File Save As"),
      m_bOpenFileDialog(bOpenFileDialog),
      m_strDefExt(pszDefExt ? pszDefExt : ""),
      m_strFileName(pszFileName ? pszFileName : ""),
      m_dwFlags(dwFlags),
      m_pParent(pParent) {
  // The system's filter: each label and its patterns, NUL-separated, ending in two NULs.
  std::string_view filter = pszFilter ? pszFilter : "";
  std::string label;
  while (!filter.empty() && filter.front() != '|') {
    const std::size_t bar = filter.find('|');
    m_labels.emplace_back(filter.substr(0, bar));
    filter = bar == std::string_view::npos ? std::string_view() : filter.substr(bar + 1);
    const std::size_t end = std::min(filter.find('|'), filter.size());
    m_patterns.push_back({std::string(filter.substr(0, end))});
    filter = end < filter.size() ? filter.substr(end + 1) : std::string_view();
  }
}

int CFileDialog::DoModal() {
  std::string filter;
  for (std::size_t i = 0; i < m_labels.size(); ++i) {
    filter += m_labels[i];
    filter += '\0';
    filter += m_patterns[i].empty() ? std::string("*.*") : m_patterns[i].front();
    filter += '\0';
  }
  filter += '\0';
  char path[MAX_PATH] = {};
  m_strFileName.copy(path, sizeof path - 1);
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  HWND hOwner = m_pParent ? m_pParent->hWnd : nullptr;
  if (!hOwner) {
    if (CWinApp* pApp = GetApp()) hOwner = WindowHandle(pApp->m_pMainWnd);
  }
  ofn.hwndOwner = hOwner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = sizeof path;
  ofn.lpstrTitle = m_strTitle.c_str();
  ofn.lpstrDefExt = m_strDefExt.empty() ? nullptr : m_strDefExt.c_str();
  ofn.Flags = m_dwFlags | OFN_NOCHANGEDIR;
  const BOOL bChosen = m_bOpenFileDialog ? ::GetOpenFileNameA(&ofn) : ::GetSaveFileNameA(&ofn);
  if (!bChosen) return IDCANCEL;
  m_strPathName = path;
  return IDOK;
}

std::string ProposedFileName(const std::string& strTitle) {
  std::string name = strTitle.substr(0, 8);
  const std::size_t cut = name.find_first_of(" #%;/\\");
  if (cut != std::string::npos) name.resize(cut);
  return name;
}

}  // namespace ui
