/*
 * Fills the system's modal font dialog from m_lf and copies font and size back only when the user
 * confirms, so a cancel changes neither.
 */
#include "platform/ui/font_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/ui/font.h"
#include "platform/ui/win32_native.h"

// The system's font dialog (ChooseFontA), listing screen fonts.

#include <commdlg.h>

namespace ui {

int CFontDialog::DoModal() {
  LOGFONTA lf;
  std::memcpy(&lf, &m_lf, sizeof lf);
  CHOOSEFONTA cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = CommonDialogOwner(m_pParent);
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
  BOOL bChosen = FALSE;
  {
    // The inner scope ends this object as soon as ChooseFontA returns, before the result is
    // handled.
    const NativeModalLoop loop;
    bChosen = ::ChooseFontA(&cf);
  }
  if (!bChosen) return IDCANCEL;
  std::memcpy(static_cast<void*>(&m_lf), &lf, sizeof lf);
  m_nPointSize = cf.iPointSize;
  return IDOK;
}

}  // namespace ui
