#include "platform/ui/font_dialog.h"

// The font dialog's platform-neutral part: the first size from the initial font. The backends
// show the dialog.

#include <algorithm>
#include <cstdlib>

#include "platform/ui/font.h"

namespace ui {

int PointsFromPixels(int nPixels, int nDpi) {
  const long long nPoints = (std::llabs(nPixels) * 72 + nDpi / 2) / nDpi;
  return static_cast<int>(std::clamp<long long>(nPoints, 1, 1000));
}

CFontDialog::CFontDialog(const LOGFONT* plfInitial, NativeWidget* pParent) : m_pParent(pParent) {
  if (plfInitial) m_lf = *plfInitial;
  const int nDpi = ScreenLogPixelsY();
  m_nPointSize = m_lf.lfHeight != 0 ? PointsFromPixels(m_lf.lfHeight, nDpi) * 10 : 0;
}

}  // namespace ui
