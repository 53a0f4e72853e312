#include "platform/ui/file_dialog.h"

#include <string_view>

#include "platform/ui/app.h"
#include "platform/ui/win32_native.h"

// The system's Open and Save As dialogs (GetOpenFileNameA, GetSaveFileNameA).

#include <commdlg.h>

namespace ui {

int CFileDialog::DoModal() {
  // The system's filter: each label and its patterns, NUL-separated, ending in two NULs.
  std::string filter;
  for (std::size_t i = 0; i < m_labels.size(); ++i) {
    filter += m_labels[i];
    filter += '\0';
    for (std::size_t j = 0; j < m_patterns[i].size(); ++j) {
      if (j > 0) filter += ';';
      filter += m_patterns[i][j];
    }
    filter += '\0';
  }
  filter += '\0';
  char path[MAX_PATH] = {};
  m_strFileName.copy(path, sizeof path - 1);
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = CommonDialogOwner(m_pParent);
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = sizeof path;
  ofn.lpstrTitle = m_strTitle.c_str();
  ofn.lpstrDefExt = m_strDefExt.empty() ? nullptr : m_strDefExt.c_str();
  ofn.Flags = m_dwFlags | OFN_NOCHANGEDIR;
  BOOL bChosen = FALSE;
  {
    const NativeModalLoop loop;
    bChosen = m_bOpenFileDialog ? ::GetOpenFileNameA(&ofn) : ::GetSaveFileNameA(&ofn);
  }
  if (!bChosen) return IDCANCEL;
  m_strPathName = path;
  return IDOK;
}

}  // namespace ui
