#pragma once
// Device contexts: drawing on a window, with a selected font and brush,
// pattern fills, opaque text with tab expansion, text extents and clipping. Window thread only;
// a CDC lives no longer than the painter it draws with.

#include <cstdint>
#include <string_view>

#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/native.h"
#include "platform/ui/sys_colors.h"

#include <memory>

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

class CWnd;

// The measures of a font in pixels: the height of a line, and its parts above and below the
// baseline.
struct TEXTMETRIC {
  int tmHeight = 0;
  int tmAscent = 0;
  int tmDescent = 0;
};

class CDC {
 public:
  // Draws through the painter, which the caller keeps alive and active for the DC's life; the
  // painter's device answers GetDeviceCaps. A null painter draws nothing.
  explicit CDC(NativePainter* pPainter);
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  virtual ~CDC();

  NativePainter* GetPainter() const { return m_pPainter; }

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
  // The selected font's measures, which lay out no text: a line's height is the height of
  // every extent.
  void GetTextMetrics(TEXTMETRIC* pMetrics) const;
  // Draws one line with its top left at (x, y) on the background colour, tabs expanded at
  // every eight average character widths from x; returns the extent drawn.
  CSize TabbedTextOut(int x, int y, std::string_view text);

  // LOGPIXELSY: the device's vertical resolution in dots per inch; 0 for other indexes.
  int GetDeviceCaps(int nIndex) const;

 protected:
  NativePainter* m_pPainter;
  // What extents and the resolution are measured against; the screen when null.
  const NativePaintDevice* m_pDevice = nullptr;

 private:
  NativeFontMetrics Metrics() const;

  CFont* m_pFont;
  CBrush* m_pBrush;
  COLORREF m_bkColor = RGB(255, 255, 255);
  COLORREF m_textColor = RGB(0, 0, 0);
};

// The DC of one paint of a window's client area: valid only inside its WM_PAINT.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC() override;

 private:
  std::unique_ptr<NativePainter> m_pOwnPainter;
};

// A DC of a window's client area outside its paint: it measures (extents, resolution) and
// draws nothing, as the toolkit paints only inside a paint.
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* pWnd);
};

}  // namespace ui
