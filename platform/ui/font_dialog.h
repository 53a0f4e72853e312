#pragma once
// The font dialog: Qt's own widget dialog, never the desktop's, so that a person and a test
// drive it alike. Window thread only.

#include <cstdint>
#include <string>

#include "platform/ui/app.h"
#include "platform/ui/logfont.h"

class QFont;
class QWidget;

namespace ui {

class CFontDialog {
 public:
  // Starts from plfInitial where it is given, else from the application's font. pParent owns
  // the dialog; without one the active window does.
  explicit CFontDialog(const LOGFONT* plfInitial = nullptr, QWidget* pParent = nullptr);

  // Shows the dialog until the user closes it: IDOK when a font was chosen, IDCANCEL
  // otherwise (also when the owner went away meanwhile). After IDOK m_lf is the font chosen.
  int DoModal();

  // The chosen size in tenths of a point.
  int GetSize() const { return m_nPointSize; }

  LOGFONT m_lf;

 private:
  int m_nPointSize = 0;
  QWidget* m_pParent;
};

// A font as the dialog gives it: the height from the size in tenths of a point (rounded to
// whole pixels), the face cut to 31 bytes without splitting a character.
LOGFONT LogFontFromFont(const QFont& font, int nDpi, int* pnPointSize);

}  // namespace ui
