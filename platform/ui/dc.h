#pragma once
// A device context over a QPainter: selected font and brush, pattern fills, opaque text with
// tab expansion, text extents and clipping. Window thread only; a CDC lives no longer than the
// painter it draws with.

#include <cstdint>
#include <string_view>

#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/sys_colors.h"

class QPainter;
class QPaintDevice;
class QFontMetrics;
class QString;

namespace ui {

inline constexpr std::uint32_t PATCOPY = 0x00F00021;
inline constexpr int LOGPIXELSY = 90;

// A solid brush.
class CBrush {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  CBrush(const CBrush&) = delete;
  CBrush& operator=(const CBrush&) = delete;

  // False when the brush is made already.
  bool CreateSolidBrush(COLORREF color);
  bool DeleteObject();
  bool IsCreated() const { return m_bCreated; }
  COLORREF GetColor() const { return m_color; }

 private:
  COLORREF m_color = 0;
  bool m_bCreated = false;
};

class CDC {
 public:
  // Draws with the painter, which must be active; the device's resolution answers
  // GetDeviceCaps.
  explicit CDC(QPainter& painter);
  // Measures only, against the device: extents and resolution, no drawing.
  explicit CDC(const QPaintDevice* pDevice);
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  // Each returns the object selected before (the stock font or white brush at first).
  CFont* SelectObject(CFont* pFont);
  CBrush* SelectObject(CBrush* pBrush);

  // Fills the rectangle with the selected brush; PATCOPY is the only operation. A brush
  // without a colour fills nothing.
  bool PatBlt(int x, int y, int nWidth, int nHeight, std::uint32_t dwRop);

  COLORREF SetBkColor(COLORREF color);
  COLORREF SetTextColor(COLORREF color);
  // Narrows the clipping region to the rectangle.
  void IntersectClipRect(int x1, int y1, int x2, int y2);

  // Width and height of one line of the text in the selected font, tabs taken as one glyph.
  CSize GetTextExtent(std::string_view text) const;
  // Draws one line with its top left at (x, y) on the background colour, tabs expanded at
  // every eight average character widths from x; returns the extent drawn.
  CSize TabbedTextOut(int x, int y, std::string_view text);

  // LOGPIXELSY: the device's vertical resolution in dots per inch; 0 for other indexes.
  int GetDeviceCaps(int nIndex) const;

 private:
  QFontMetrics Metrics() const;

  QPainter* m_pPainter = nullptr;
  const QPaintDevice* m_pDevice = nullptr;
  CFont* m_pFont;
  CBrush* m_pBrush;
  COLORREF m_bkColor = RGB(255, 255, 255);
  COLORREF m_textColor = RGB(0, 0, 0);
};

// Tab stops every eight average character widths of the font's metrics: the position of the
// next stop after x, measured from the origin.
int NextDefaultTabStop(const QFontMetrics& metrics, int nOrigin, int x);

// Draws text with tabs expanded at the default stops from x, baseline at y plus the ascent;
// returns the width drawn. Used by the device context and the list box.
int DrawTabbedText(QPainter& painter, int x, int y, const QString& text);
int TabbedTextWidth(const QFontMetrics& metrics, const QString& text);

}  // namespace ui
