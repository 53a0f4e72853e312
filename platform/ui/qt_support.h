#pragma once
// What the Qt backend of this library shares among its sources and with its own tests: the
// Qt objects behind fonts, colours, icons and text. Linux only; nothing above platform/ui
// includes it.

#include <cstdint>

#include "platform/ui/logfont.h"
#include "platform/ui/sys_colors.h"

class QColor;
class QFont;
class QFontMetrics;
class QIcon;
class QPainter;
class QString;

namespace ui {

// The Qt font for a LOGFONT: face, pixel size, weight (0 is normal) and italic.
QFont MakeQFont(const LOGFONT& lf);

// A font as the dialog gives it: the height from the size in tenths of a point (rounded to
// whole pixels), the face cut to 31 bytes without splitting a character.
LOGFONT LogFontFromFont(const QFont& font, int nDpi, int* pnPointSize);

QColor ToQColor(COLORREF color);
COLORREF FromQColor(const QColor& color);

// A null icon when there is none or none of its files exists. The files are decoded when the
// icon is first drawn or measured, not here.
QIcon LoadIcon(std::uint32_t nID);

// Puts the application's style, as Qt chose it, under one that hands out the icons which
// Qt's widgets ask for as they are made, but seldom show, undecoded until first drawn or
// measured. After Qt's application object is made.
void DeferStandardIconDecoding();

// Tab stops every eight average character widths of the font's metrics: the position of the
// next stop after x, measured from the origin.
int NextDefaultTabStop(const QFontMetrics& metrics, int nOrigin, int x);

// Draws text with tabs expanded at the default stops from x, baseline at y plus the ascent;
// returns the width drawn. Used by the device context and the list box.
int DrawTabbedText(QPainter& painter, int x, int y, const QString& text);
int TabbedTextWidth(const QFontMetrics& metrics, const QString& text);

}  // namespace ui
