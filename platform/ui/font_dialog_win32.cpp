#include "platform/ui/font_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/ui/font.h"
#include "platform/ui/win32_native.h"

// The system's font dialog (ChooseFontA), listing screen fonts.

#include <commdlg.h>

namespace ui {

namespace {

int PointsFromPixels(int nPixels, int nDpi) {
  const long long nPoints = (std::llabs(nPixels) * 72 + nDpi / 2) / nDpi;
  return static_cast<int>(std::clamp<long long>(nPoints, 1, 1000));
}

}  // namespace

CFontDialog::CFontDialog(const LOGFONT* plfInitial, NativeWidget* pParent) : m_pParent(pParent) {
  if (plfInitial) m_lf = *plfInitial;
  const int nDpi = ScreenLogPixelsY();
  m_nPointSize = m_lf.lfHeight != 0 ? PointsFromPixels(m_lf.lfHeight, nDpi) * 10 : 0;
}

int CFontDialog::DoModal() {
  LOGFONTA lf;
  std::memcpy(&lf, &m_lf, sizeof lf);
  CHOOSEFONTA cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = CommonDialogOwner(m_pParent);
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
  if (!::ChooseFontA(&cf)) return IDCANCEL;
  std::memcpy(static_cast<void*>(&m_lf), &lf, sizeof lf);
  m_nPointSize = cf.iPointSize;
  return IDOK;
}

}  // namespace ui
