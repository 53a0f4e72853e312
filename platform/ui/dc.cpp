/*
 * Draws and measures through Qt: m_pPainter receives the drawing, and m_pDevice supplies the
 * resolution for measuring. A paint DC creates its own painter, a client DC has only the device,
 * and a plain DC borrows both from its caller. Selected fonts go to the painter at once, while
 * brush and colours stay in the DC until a fill or text call uses them. Text is measured first,
 * then its background is filled and the glyphs are drawn over it, with both passes sharing one
 * tab-stop rule.
 */
#include "platform/ui/dc.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "platform/ui/dc_backend.h"
#include "platform/ui/font_config.h"
#include "platform/ui/window.h"
#include "platform/ui/qt_support.h"

namespace ui {

namespace {

// The length is passed along because a string_view need not end in a null character; the bytes are
// read as UTF-8.
QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CDC::CDC(QPainter* pPainter)
    : m_pPainter(pPainter),
      m_pDevice(pPainter ? pPainter->device() : nullptr),
      m_pFont(&StockFont()),
      m_pBrush(&StockWhiteBrush()) {}

CDC::~CDC() = default;

CPaintDC::CPaintDC(CWnd* pWnd) : CDC(nullptr) {
  // Without a window or client widget both pointers stay null, and the DC draws nothing.
  // m_pPainter only borrows the painter that m_pOwnPainter owns and ends with this object.
  if (QWidget* w = pWnd ? pWnd->GetClientWidget() : nullptr) {
    m_pOwnPainter = std::make_unique<QPainter>(w);
    m_pPainter = m_pOwnPainter.get();
    m_pDevice = w;
  }
}

CPaintDC::~CPaintDC() = default;

CClientDC::CClientDC(CWnd* pWnd) : CDC(nullptr) { m_pDevice = pWnd ? pWnd->GetClientWidget() : nullptr; }

CFont* CDC::SelectObject(CFont* pFont) {
  CFont* previous = m_pFont;
  // m_pFont is never null, which Metrics relies on. The painter gets the font too, because
  // DrawTabbedText measures with the painter's font.
  m_pFont = pFont ? pFont : &StockFont();
  if (m_pPainter) m_pPainter->setFont(m_pFont->GetQFont());
  return previous;
}

bool CDC::PatBlt(int x, int y, int nWidth, int nHeight, std::uint32_t dwRop) {
  if (!m_pPainter || dwRop != PATCOPY) return false;
  // A brush without a colour and an empty rectangle count as success; false means no painter or
  // another operation.
  if (!m_pBrush->IsCreated()) return true;
  if (nWidth <= 0 || nHeight <= 0) return true;
  m_pPainter->fillRect(QRect(x, y, nWidth, nHeight), ToQColor(m_pBrush->GetColor()));
  return true;
}

COLORREF CDC::SetBkColor(COLORREF color) { return std::exchange(m_bkColor, color); }

COLORREF CDC::SetTextColor(COLORREF color) { return std::exchange(m_textColor, color); }

void CDC::IntersectClipRect(int x1, int y1, int x2, int y2) {
  if (!m_pPainter) return;
  // The right and bottom edges are exclusive: (4, 3, 50, 20) gives 46 by 17 pixels. Reversed
  // corners give an empty rectangle, not a negative size.
  const QRect rect(x1, y1, std::max(0, x2 - x1), std::max(0, y2 - y1));
  // The first clip is set as it is; later ones are intersected with it, so the region can only
  // shrink.
  m_pPainter->setClipRect(rect, m_pPainter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

QFontMetrics CDC::Metrics() const {
  AwaitFontConfigurationLoad();
  // The device's resolution makes point sizes come out as they will be drawn.
  if (m_pDevice) return QFontMetrics(m_pFont->GetQFont(), m_pDevice);
  return QFontMetrics(m_pFont->GetQFont());
}

CSize CDC::GetTextExtent(std::string_view text) const {
  const QFontMetrics metrics = Metrics();
  return {metrics.horizontalAdvance(ToQString(text)), metrics.height()};
}

void CDC::GetTextMetrics(TEXTMETRIC* pMetrics) const {
  const QFontMetrics metrics = Metrics();
  pMetrics->tmHeight = metrics.height();
  pMetrics->tmAscent = metrics.ascent();
  pMetrics->tmDescent = metrics.descent();
}

CSize CDC::TabbedTextOut(int x, int y, std::string_view text) {
  const QString line = ToQString(text);
  const QFontMetrics metrics = Metrics();
  // The width is needed before drawing, as the background must be filled before the glyphs or it
  // would cover them. Without a painter the extent is still returned.
  const int width = TabbedTextWidth(metrics, line);
  if (m_pPainter) {
    m_pPainter->fillRect(QRect(x, y, width, metrics.height()), ToQColor(m_bkColor));
    m_pPainter->setPen(ToQColor(m_textColor));
    DrawTabbedText(*m_pPainter, x, y, line);
  }
  return {width, metrics.height()};
}

int CDC::GetDeviceCaps(int nIndex) const {
  if (nIndex != LOGPIXELSY) return 0;
  return m_pDevice ? m_pDevice->logicalDpiY() : ScreenLogPixelsY();
}

int NextDefaultTabStop(const QFontMetrics& metrics, int nOrigin, int x) {
  // With an average width of 6 the step is 48. From origin 10, x = 57 moves to 58, and x = 58,
  // already on a stop, moves on to 106. The minimum of 1 keeps the division below from dividing by
  // zero.
  const int step = std::max(1, 8 * metrics.averageCharWidth());
  const int offset = std::max(0, x - nOrigin);
  return nOrigin + (offset / step + 1) * step;
}

// Must advance exactly as DrawTabbedText does, or the background would not fit the text. With a
// step of 48 and letters 7 wide, "a\tb" measures 48 + 7 = 55. After a trailing tab the last part
// is empty, so the width ends at the stop.
int TabbedTextWidth(const QFontMetrics& metrics, const QString& text) {
  int x = 0;
  qsizetype start = 0;
  for (;;) {
    const qsizetype tab = text.indexOf(QLatin1Char('\t'), start);
    const qsizetype end = tab < 0 ? text.size() : tab;
    x += metrics.horizontalAdvance(text.mid(start, end - start));
    if (tab < 0) return x;
    x = NextDefaultTabStop(metrics, 0, x);
    start = tab + 1;
  }
}

int DrawTabbedText(QPainter& painter, int x, int y, const QString& text) {
  AwaitFontConfigurationLoad();
  const QFontMetrics metrics = painter.fontMetrics();
  // Qt places text by its baseline, while y is the top of the line.
  const int baseline = y + metrics.ascent();
  if (!text.contains(QLatin1Char('\t'))) {
    painter.drawText(x, baseline, text);
    return metrics.horizontalAdvance(text);
  }
  int pos = x;
  qsizetype start = 0;
  for (;;) {
    const qsizetype tab = text.indexOf(QLatin1Char('\t'), start);
    const qsizetype end = tab < 0 ? text.size() : tab;
    const QString part = text.mid(start, end - start);
    painter.drawText(pos, baseline, part);
    pos += metrics.horizontalAdvance(part);
    if (tab < 0) return pos - x;
    // Stops count from the text's own x, so the layout is the same wherever the line starts.
    pos = NextDefaultTabStop(metrics, x, pos);
    start = tab + 1;
  }
}

}  // namespace ui
