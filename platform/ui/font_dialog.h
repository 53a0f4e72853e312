#pragma once
// The font dialog. On Linux the toolkit's own widget dialog, never the desktop's, so that a
// person and a test drive it alike. Window thread only.

#include <cstdint>
#include <string>

#include "platform/ui/app.h"
#include "platform/ui/logfont.h"
#include "platform/ui/native.h"

namespace ui {

class CFontDialog {
 public:
  // Starts from plfInitial where it is given, else from the application's font. pParent owns
  // the dialog; without one the active window does.
  explicit CFontDialog(const LOGFONT* plfInitial = nullptr, NativeWidget* pParent = nullptr);

  // Shows the dialog until the user closes it: IDOK when a font was chosen, IDCANCEL
  // otherwise (also when the owner went away meanwhile). After IDOK m_lf is the font chosen.
  int DoModal();

  // The chosen size in tenths of a point.
  int GetSize() const { return m_nPointSize; }

  LOGFONT m_lf;

 private:
  int m_nPointSize = 0;
  NativeWidget* m_pParent;
};

// Whole points for a height in pixels at nDpi, rounded as the platform's dialogs round them
// (1 to 1000).
int PointsFromPixels(int nPixels, int nDpi);

}  // namespace ui
