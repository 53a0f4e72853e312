/*
 * Draws and measures with GDI, where m_pPainter is a device context handle and m_pDevice the
 * window it was got from. Paint and client DCs acquire the handle in their constructors, and the
 * base destructor releases it. Font and colours are set in the device context as they change,
 * whereas the brush becomes a GDI object only for the length of a fill. Measuring selects the font
 * temporarily, so it does not depend on what the device context holds.
 */
#include "platform/ui/dc.h"

#include <algorithm>
#include <utility>

#include "platform/ui/dc_backend.h"
#include "platform/ui/win32_native.h"

// Device contexts of GDI. A paint's DC is the window's own DC, and the window's update region
// is validated when the paint ends.

namespace ui {

// m_pDevice stays null here, which keeps the destructor from releasing a handle that belongs to
// the caller.
CDC::CDC(NativePainter* pPainter) : m_pPainter(pPainter), m_pFont(&StockFont()), m_pBrush(&StockWhiteBrush()) {}

// A DC that the library got for a window goes back to it.
CDC::~CDC() {
  if (m_pDevice && m_pPainter) ::ReleaseDC(const_cast<HWND>(m_pDevice), m_pPainter);
}

CPaintDC::CPaintDC(CWnd* pWnd) : CDC(nullptr) {
  if (const NativeWidget* w = pWnd ? pWnd->GetClientWidget() : nullptr) {
    m_pDevice = w->hWnd;
    m_pPainter = ::GetDC(w->hWnd);
  }
}

CPaintDC::~CPaintDC() {
  // GetDC, unlike BeginPaint, does not validate the window, and Windows would go on sending
  // WM_PAINT. The handle itself is released afterwards by the base destructor.
  if (m_pDevice) ::ValidateRect(const_cast<HWND>(m_pDevice), nullptr);
  (void)m_pOwnPainter.release();
}

CClientDC::CClientDC(CWnd* pWnd) : CDC(nullptr) {
  // Nothing is validated for this DC, so a pending paint stays pending.
  if (const NativeWidget* w = pWnd ? pWnd->GetClientWidget() : nullptr) {
    m_pDevice = w->hWnd;
    m_pPainter = ::GetDC(w->hWnd);
  }
}

CFont* CDC::SelectObject(CFont* pFont) {
  CFont* previous = m_pFont;
  m_pFont = pFont ? pFont : &StockFont();
  if (m_pPainter) ::SelectObject(m_pPainter, m_pFont->GetQFont().hFont);
  return previous;
}

bool CDC::PatBlt(int x, int y, int nWidth, int nHeight, std::uint32_t dwRop) {
  if (!m_pPainter || dwRop != PATCOPY) return false;
  if (!m_pBrush->IsCreated()) return true;
  if (nWidth <= 0 || nHeight <= 0) return true;
  // The GDI brush lives for this one fill. The old brush is selected back before the deletion,
  // because an object still selected into a device context must not be deleted.
  HBRUSH hBrush = ::CreateSolidBrush(m_pBrush->GetColor());
  HGDIOBJ hOld = ::SelectObject(m_pPainter, hBrush);
  ::PatBlt(m_pPainter, x, y, nWidth, nHeight, PATCOPY);
  ::SelectObject(m_pPainter, hOld);
  ::DeleteObject(hBrush);
  return true;
}

COLORREF CDC::SetBkColor(COLORREF color) {
  if (m_pPainter) ::SetBkColor(m_pPainter, color);
  // The previous colour comes from the member, so the result is right even without a device
  // context.
  return std::exchange(m_bkColor, color);
}

COLORREF CDC::SetTextColor(COLORREF color) {
  if (m_pPainter) ::SetTextColor(m_pPainter, color);
  return std::exchange(m_textColor, color);
}

void CDC::IntersectClipRect(int x1, int y1, int x2, int y2) {
  if (m_pPainter) ::IntersectClipRect(m_pPainter, x1, y1, x2, y2);
}

// The metrics type is the device context itself here; MeasureWith selects the font into it.
NativeFontMetrics CDC::Metrics() const { return m_pPainter; }

namespace {

// Measures with the font selected into the DC, which gets its own font back; nothing without a DC.
template <typename Measure>
void MeasureWith(HDC hdc, HFONT hFont, const Measure& measure) {
  // The measure is not called, so the callers return the zeros they started with.
  if (!hdc) return;
  HGDIOBJ hOld = ::SelectObject(hdc, hFont);
  measure(hdc);
  ::SelectObject(hdc, hOld);
}

}  // namespace

CSize CDC::GetTextExtent(std::string_view text) const {
  SIZE size{};
  MeasureWith(Metrics(), m_pFont->GetQFont().hFont,
              [&](HDC hdc) { ::GetTextExtentPoint32A(hdc, text.data(), static_cast<int>(text.size()), &size); });
  return {size.cx, size.cy};
}

void CDC::GetTextMetrics(TEXTMETRIC* pMetrics) const {
  ::TEXTMETRICA metrics{};
  MeasureWith(Metrics(), m_pFont->GetQFont().hFont, [&](HDC hdc) { ::GetTextMetricsA(hdc, &metrics); });
  pMetrics->tmHeight = metrics.tmHeight;
  pMetrics->tmAscent = metrics.tmAscent;
  pMetrics->tmDescent = metrics.tmDescent;
}

CSize CDC::TabbedTextOut(int x, int y, std::string_view text) {
  if (!m_pPainter) return {};
  ::SetBkMode(m_pPainter, OPAQUE);
  // Zero stops with a null array make GDI use a stop every eight average character widths, counted
  // from the last argument, x. The result packs the height above the width: 0x00100037 is 55 wide
  // and 16 high.
  const LONG extent = ::TabbedTextOutA(m_pPainter, x, y, text.data(), static_cast<int>(text.size()), 0, nullptr, x);
  return {LOWORD(extent), HIWORD(extent)};
}

int CDC::GetDeviceCaps(int nIndex) const {
  if (nIndex != LOGPIXELSY) return 0;
  return m_pPainter ? ::GetDeviceCaps(m_pPainter, LOGPIXELSY) : ScreenLogPixelsY();
}

}  // namespace ui
