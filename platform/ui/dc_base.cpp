#include "platform/ui/dc.h"

// The device contexts' platform-neutral part: the stock objects, the brushes (a colour, drawn
// by the backend) and brush selection.

#include "platform/ui/dc_backend.h"

namespace ui {

CFont& StockFont() {
  static CFont* const font = new CFont;
  return *font;
}

CBrush& StockWhiteBrush() {
  static CBrush* const brush = new CBrush(RGB(255, 255, 255));
  return *brush;
}

bool CBrush::CreateSolidBrush(COLORREF color) {
  if (m_bCreated) return false;
  m_color = color;
  m_bCreated = true;
  return true;
}

bool CBrush::DeleteObject() {
  if (!m_bCreated) return false;
  m_bCreated = false;
  return true;
}

CBrush* CDC::SelectObject(CBrush* pBrush) {
  CBrush* previous = m_pBrush;
  m_pBrush = pBrush ? pBrush : &StockWhiteBrush();
  return previous;
}

}  // namespace ui
