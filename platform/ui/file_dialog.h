#pragma once
// The Open and Save As dialogs. On Linux the toolkit's own widget dialog, never the desktop's,
// so that a person and a test drive it alike. Window thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/native.h"

namespace ui {

inline constexpr std::uint32_t OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr std::uint32_t OFN_HIDEREADONLY = 0x00000004;
inline constexpr std::uint32_t OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr std::uint32_t OFN_FILEMUSTEXIST = 0x00001000;

// The one filter of the program's file dialogs.
inline constexpr const char* kAllFilesFilter = "All Files (*.*)|*.*||";

class CFileDialog {
 public:
  // An Open dialog when bOpenFileDialog is true, else a Save As dialog. pszDefExt, added to a
  // name typed without one, may be null; pszFileName is the name or path proposed. pszFilter
  // is a list of "label|patterns|" pairs ending in "|", for example "All Files (*.*)|*.*||";
  // the pattern "*.*" matches every name, with a dot or without. pParent owns the dialog;
  // without one the active window does. There is no read-only box to hide.
  CFileDialog(bool bOpenFileDialog, const char* pszDefExt, const char* pszFileName, std::uint32_t dwFlags,
              const char* pszFilter, NativeWidget* pParent = nullptr);

  // Shows the dialog until the user closes it: IDOK with a path chosen, IDCANCEL otherwise
  // (also when the owner went away meanwhile). With OFN_PATHMUSTEXIST a name in a folder that
  // does not exist is refused with a message and the dialog stays; with OFN_OVERWRITEPROMPT
  // the user is asked before an existing file is chosen for saving.
  int DoModal();

  // The path chosen, as the file system names it.
  std::string GetPathName() const { return m_strPathName; }

  // The dialog's title; the constructor sets "File Open" or "File Save As".
  std::string m_strTitle;

 private:
  bool m_bOpenFileDialog;
  std::string m_strDefExt;
  std::string m_strFileName;
  std::uint32_t m_dwFlags;
  std::vector<std::string> m_labels;
  std::vector<std::vector<std::string>> m_patterns;
  NativeWidget* m_pParent;
  std::string m_strPathName;
};

// The name that Save As proposes for a document without a path: its title, cut to 8
// characters and at the first of space, '#', '%', ';', '/' and '\'.
std::string ProposedFileName(const std::string& strTitle);

}  // namespace ui
