/*
 * Converts between Qt colours and packed COLORREF values, and answers system colour indexes from
 * the application's palette.
 */
#include "platform/ui/sys_colors.h"

#include "platform/ui/qt_support.h"

#include <QApplication>
#include <QColor>
#include <QPalette>

namespace ui {

QColor ToQColor(COLORREF color) { return QColor(GetRValue(color), GetGValue(color), GetBValue(color)); }

// Alpha is dropped. Red 255, green 128, blue 0 becomes 0x000080FF, with red in the lowest byte.
COLORREF FromQColor(const QColor& color) {
  return RGB(static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
             static_cast<std::uint8_t>(color.blue()));
}

COLORREF GetSysColor(int nIndex) {
  // Fetched on each call, so a changed palette shows in the next answer. The Active group is used
  // throughout, whether or not a window has the focus.
  const QPalette palette = QApplication::palette();
  switch (nIndex) {
    case COLOR_WINDOW: return FromQColor(palette.color(QPalette::Active, QPalette::Base));
    case COLOR_WINDOWTEXT: return FromQColor(palette.color(QPalette::Active, QPalette::Text));
    case COLOR_HIGHLIGHT: return FromQColor(palette.color(QPalette::Active, QPalette::Highlight));
    case COLOR_HIGHLIGHTTEXT: return FromQColor(palette.color(QPalette::Active, QPalette::HighlightedText));
    case COLOR_BTNFACE: return FromQColor(palette.color(QPalette::Active, QPalette::Button));
    case COLOR_BTNSHADOW: return FromQColor(palette.color(QPalette::Active, QPalette::Dark));
    case COLOR_BTNTEXT: return FromQColor(palette.color(QPalette::Active, QPalette::ButtonText));
    case COLOR_BTNHIGHLIGHT: return FromQColor(palette.color(QPalette::Active, QPalette::Light));
    // Black is also a possible real answer, so callers cannot detect an unknown index from it.
    default: return RGB(0, 0, 0);
  }
}

}  // namespace ui
