#include "platform/ui/list_box.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <algorithm>
#include <deque>

#include "platform/ui/dc.h"
#include "platform/ui/font_config.h"
#include "platform/ui/window_widget.h"
#include "platform/ui/qt_support.h"

namespace ui {

namespace {

// Space between the list's left edge and its text.
constexpr int kTextIndent = 2;

}  // namespace

// The lines, the selection and the scroll position, painted one line per row. Its own widget
// rather than a Qt item view: an item view lays every row out again after each change, which
// for a full log cost far more than the request that logged the line. Here adding, deleting
// and scrolling cost nothing that grows with the list, and a paint costs the rows shown.
class ListBoxWidget final : public WindowWidget<QAbstractScrollArea> {
 public:
  ListBoxWidget(CListBox* pOwner, std::uint32_t dwStyle)
      : WindowWidget<QAbstractScrollArea>(pOwner), m_bTabStops((dwStyle & LBS_USETABSTOPS) != 0) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (!(dwStyle & WS_VSCROLL)) {
      setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else if (dwStyle & LBS_DISABLENOSCROLL) {
      setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    } else {
      setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    setFrameShape((dwStyle & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
    // Every paint covers its whole rectangle, so Qt neither fills it first nor repaints a
    // scroll: it moves the pixels shown and asks for the rows uncovered only.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(1);
    // The row shown first, kept as the bar changes: asking the bar costs more than the rest of
    // an append.
    QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int nValue) { m_nTop = nValue; });
    m_nTop = verticalScrollBar()->value();
    FontChanged();
  }

  int Count() const { return static_cast<int>(m_lines.size()); }
  const std::string& Line(int nIndex) const { return m_lines[static_cast<std::size_t>(nIndex)]; }
  int Selection() const { return m_nSelection; }
  int ItemHeight() const { return m_nItemHeight; }
  int TopRow() const {
    ApplyScrollRange();
    return m_nTop;
  }

  int Add(std::string text) {
    m_lines.push_back(std::move(text));
    const int nRow = Count() - 1;
    m_bRangeStale = true;
    // Only rows not painted yet show something new: RepaintChanges finds them.
    if (RowIsShown(nRow)) RequestRepaint();
    return nRow;
  }

  void Delete(int nIndex, std::string* pTaken = nullptr) {
    if (pTaken) *pTaken = std::move(m_lines[static_cast<std::size_t>(nIndex)]);
    if (nIndex == 0) {
      m_lines.pop_front();
    } else {
      m_lines.erase(m_lines.begin() + nIndex);
    }
    if (m_nSelection == nIndex) {
      m_nSelection = -1;
    } else if (m_nSelection > nIndex) {
      --m_nSelection;
    }
    const int nCaret = m_nCaret;
    if (m_nCaret > nIndex) --m_nCaret;
    m_nCaret = std::clamp(m_nCaret, 0, std::max(Count() - 1, 0));
    m_bRangeStale = true;
    // Deleting the first line moves every line up one: what was painted is still right, one
    // row higher, unless the caret's frame stays behind on the row.
    if (nIndex == 0 && (nCaret > 0 || !m_bFocused)) {
      ++m_nRemoved;
      RequestRepaint();
    } else {
      UpdateViewport();
    }
  }

  void Reset() {
    m_nRemoved += Count();
    m_lines.clear();
    m_nSelection = -1;
    m_nCaret = 0;
    m_bRangeStale = true;
    ApplyScrollRange();
    verticalScrollBar()->setValue(0);
    UpdateViewport();
  }

  // The row is clamped to the last one that still fills the list, as the scroll bar does.
  void SetTop(int nRow) {
    ApplyScrollRange();
    nRow = std::clamp(nRow, 0, std::max(m_nAppliedMax, 0));
    // A full log asks for the last row again with every line: the bar is left alone then.
    if (nRow == m_nTop) return;
    if (m_bRedraw) {
      verticalScrollBar()->setValue(nRow);
    } else {
      m_nTop = nRow;
      m_bBarStale = true;
    }
  }

  // The row's rectangle in the client area, whether or not it is shown.
  QRect RowRect(int nRow) const {
    const int h = ItemHeight();
    return {0, (nRow - TopRow()) * h, viewport()->width(), h};
  }

  // The row at a client point, or -1 where no line is.
  int RowAt(QPoint at) const {
    if (at.y() < 0 || at.x() < 0 || at.x() >= viewport()->width()) return -1;
    const int nRow = TopRow() + at.y() / ItemHeight();
    return nRow < Count() ? nRow : -1;
  }

  // Everything is painted again.
  void UpdateViewport() {
    m_bAllStale = true;
    RequestRepaint();
  }

  // The repaint of a run of changes is worked out once, when the loop next runs, so that lines
  // added and deleted one at a time cost one repaint together.
  void RequestRepaint() {
    if (!m_bRedraw || m_bRepaintRequested) return;
    m_bRepaintRequested = true;
    QTimer::singleShot(0, this, [this] { RepaintChanges(); });
  }

  // While redraw is off, changes only wait, the scroll bar's among them; switching it on paints
  // them.
  void SetRedraw(bool bRedraw) {
    if (m_bRedraw == bRedraw) return;
    m_bRedraw = bRedraw;
    if (bRedraw) RepaintChanges();
  }

  // Asks Qt for the least painting that shows the lines as they are now: the pixels painted
  // before move by the rows that the lines moved, and only rows that show lines not painted
  // yet are painted.
  void RepaintChanges() {
    m_bRepaintRequested = false;
    if (!m_bRedraw) return;
    ApplyScrollRange();
    if (m_bBarStale) UpdateBar();
    QWidget* port = viewport();
    const int h = ItemHeight();
    const std::int64_t nFirst = m_nRemoved + m_nTop;
    const std::int64_t nShift = nFirst - m_nPaintedFirst;
    const int nRows = port->height() / h + 1;
    if (m_bAllStale || nShift < 0 || nShift >= nRows) {
      m_bAllStale = false;
      MarkPainted();
      port->update();
      return;
    }
    if (nShift > 0) port->scroll(0, static_cast<int>(-nShift * h));
    // Rows below those that showed lines when painted show new ones now.
    const std::int64_t nNewRow = m_nPaintedEnd - nFirst;
    const std::int64_t nEnd = m_nRemoved + Count();
    if (nEnd > m_nPaintedEnd && nNewRow < nRows) {
      const int y = static_cast<int>(std::max<std::int64_t>(0, nNewRow)) * h;
      port->update(0, y, port->width(), port->height() - y);
    }
    MarkPainted();
  }

  // After a new font: rows take its height at once.
  void FontChanged() {
    AwaitFontConfigurationLoad();
    m_nItemHeight = std::max(1, QFontMetrics(font()).height());
    m_bRangeStale = true;
    ApplyScrollRange();
    UpdateViewport();
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    ApplyScrollRange();
    QPainter painter(viewport());
    const QPalette& colours = palette();
    const int h = ItemHeight();
    const int nTop = TopRow();
    // Pixels painted now from lines that the last repaint asked for did not know: the next
    // repaint cannot move the pixels kept, and paints everything.
    if (m_nRemoved + nTop != m_nPaintedFirst ||
        m_nRemoved + std::min(Count(), nTop + viewport()->height() / h + 1) != m_nPaintedEnd)
      m_bAllStale = true;
    const int nFirst = nTop + std::max(0, e->rect().top() / h);
    const int nLast = std::min(Count() - 1, nTop + e->rect().bottom() / h);
    // Filled a row or a strip at a time: Qt's raster engine hands tall fills to threads of its
    // own and waits for them, which costs more than the fill.
    const QRect area = e->rect();
    constexpr int kStrip = 48;
    for (int y = area.top(); y <= area.bottom(); y += kStrip)
      painter.fillRect(QRect(area.left(), y, area.width(), std::min(kStrip, area.bottom() + 1 - y)), colours.base());
    if (nFirst > nLast) return;
    painter.setFont(font());
    const int nAscent = QFontMetrics(font()).ascent();
    const int w = viewport()->width();
    for (int nRow = nFirst; nRow <= nLast; ++nRow) {
      const QRect rect(0, (nRow - nTop) * h, w, h);
      const bool bSelected = nRow == m_nSelection;
      if (bSelected) painter.fillRect(rect, colours.highlight());
      painter.setPen(colours.color(bSelected ? QPalette::HighlightedText : QPalette::Text));
      const std::string& line = Line(nRow);
      const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
      // Only a line with a tab needs the measuring that tabbed text does.
      if (m_bTabStops && text.contains(QLatin1Char('\t'))) {
        DrawTabbedText(painter, kTextIndent, rect.top(), text);
      } else {
        painter.drawText(kTextIndent, rect.top() + nAscent, text);
      }
    }
    if (hasFocus() && m_nCaret >= nFirst && m_nCaret <= nLast) {
      QStyleOptionFocusRect option;
      option.initFrom(this);
      option.rect = QRect(0, (m_nCaret - nTop) * h, w, h);
      option.backgroundColor = colours.color(m_nCaret == m_nSelection ? QPalette::Highlight : QPalette::Base);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
  }

  void resizeEvent(QResizeEvent* e) override {
    WindowWidget<QAbstractScrollArea>::resizeEvent(e);
    m_bRangeStale = true;
    ApplyScrollRange();
    UpdateViewport();
  }

  void changeEvent(QEvent* e) override {
    WindowWidget<QAbstractScrollArea>::changeEvent(e);
    if (e->type() == QEvent::FontChange) FontChanged();
  }

  void scrollContentsBy(int, int) override { RequestRepaint(); }

  void focusInEvent(QFocusEvent* e) override {
    WindowWidget<QAbstractScrollArea>::focusInEvent(e);
    m_bFocused = true;
    UpdateViewport();
  }
  void focusOutEvent(QFocusEvent* e) override {
    WindowWidget<QAbstractScrollArea>::focusOutEvent(e);
    m_bFocused = false;
    UpdateViewport();
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) Select(RowAt(e->position().toPoint()), false);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->buttons() & Qt::LeftButton) Select(RowAt(e->position().toPoint()), true);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    const int nRow = RowAt(e->position().toPoint());
    if (nRow < 0) return;
    Select(nRow, false);
    if (auto* owner = static_cast<CListBox*>(Owner())) owner->OnDoubleClick();
  }

  void keyPressEvent(QKeyEvent* e) override {
    if (Count() == 0) {
      WindowWidget<QAbstractScrollArea>::keyPressEvent(e);
      return;
    }
    const int nPage = std::max(1, RowsFilled() - 1);
    int nRow = m_nSelection >= 0 ? m_nSelection : m_nCaret;
    switch (e->key()) {
      case Qt::Key_Up: --nRow; break;
      case Qt::Key_Down: nRow = m_nSelection >= 0 ? nRow + 1 : nRow; break;
      case Qt::Key_PageUp: nRow -= nPage; break;
      case Qt::Key_PageDown: nRow += nPage; break;
      case Qt::Key_Home: nRow = 0; break;
      case Qt::Key_End: nRow = Count() - 1; break;
      default: WindowWidget<QAbstractScrollArea>::keyPressEvent(e); return;
    }
    Select(std::clamp(nRow, 0, Count() - 1), true);
  }

 private:
  // Rows that the list shows whole; at least one. Taken from the widget's own geometry, which
  // is known at once, also before the list is first shown.
  int RowsFilled() const {
    // contentsRect asks the window for its margins, which costs more than the rest of an
    // append; the rows change only with the height and the font.
    if (height() != m_nRowsForHeight || m_nItemHeight != m_nRowsForItemHeight) {
      m_nRowsForHeight = height();
      m_nRowsForItemHeight = m_nItemHeight;
      m_nRowsWhole = contentsRect().height() / ItemHeight();
    }
    return std::max(1, m_nRowsWhole);
  }

  // Whether a paint would show the row at the position the list has now. A later scroll paints anyway.
  bool RowIsShown(int nRow) const {
    const int nTop = m_nTop;
    RowsFilled();
    return nRow >= nTop && nRow <= nTop + m_nRowsWhole;
  }

  // The range follows the lines when someone next looks at it, not at each change: the lines of
  // a full log come and go one each, and the range after both is the range before.
  void ApplyScrollRange() const {
    if (!m_bRangeStale) return;
    m_bRangeStale = false;
    const int nRows = RowsFilled();
    const int nMax = std::max(0, Count() - nRows);
    if (nRows == m_nAppliedRows && nMax == m_nAppliedMax) return;
    m_nAppliedRows = nRows;
    m_nAppliedMax = nMax;
    m_nTop = std::min(m_nTop, nMax);
    // Each change of the bar repaints it, whole, at the next turn of the loop: a burst of lines
    // with redraw off would repaint it for every line.
    m_bBarStale = true;
    if (m_bRedraw) UpdateBar();
  }

  // Gives the bar the range and the first row that the list has now.
  void UpdateBar() const {
    m_bBarStale = false;
    const int nTop = m_nTop;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(m_nAppliedRows);
    // A smaller range moves the bar's value, which the list's first row follows, so that is
    // given again after it.
    bar->setRange(0, std::max(m_nAppliedMax, 0));
    bar->setValue(nTop);
  }

  // Selects the row (none for -1) and, when asked, scrolls it into view.
  void Select(int nRow, bool bScrollTo) {
    if (nRow >= 0) m_nCaret = nRow;
    if (nRow != m_nSelection && nRow >= 0) {
      m_nSelection = nRow;
      UpdateViewport();
    }
    if (!bScrollTo || nRow < 0) return;
    if (nRow < TopRow()) {
      SetTop(nRow);
    } else if (nRow >= TopRow() + RowsFilled()) {
      SetTop(nRow - RowsFilled() + 1);
    }
  }

  // The first line and the end of the lines shown when the painting last asked for was
  // scheduled, counted from the first line the list ever held.
  void MarkPainted() {
    const int nTop = TopRow();
    m_nPaintedFirst = m_nRemoved + nTop;
    m_nPaintedEnd = m_nRemoved + std::min(Count(), nTop + viewport()->height() / ItemHeight() + 1);
  }

  std::deque<std::string> m_lines;
  // Lines deleted from the front since the list began.
  std::int64_t m_nRemoved = 0;
  std::int64_t m_nPaintedFirst = 0;
  std::int64_t m_nPaintedEnd = 0;
  bool m_bAllStale = true;
  bool m_bRedraw = true;
  bool m_bRepaintRequested = false;
  // Between a focus-in and a focus-out event, when the caret's frame shows.
  bool m_bFocused = false;
  // The rows that the contents' height holds whole, kept for the widget's height and the item
  // height they were counted at.
  mutable int m_nRowsForHeight = -1;
  mutable int m_nRowsForItemHeight = -1;
  mutable int m_nRowsWhole = 0;
  const bool m_bTabStops;
  int m_nItemHeight = 1;
  mutable bool m_bRangeStale = true;
  // The rows and the range worked out last, which the bar has unless m_bBarStale.
  mutable int m_nAppliedRows = -1;
  mutable int m_nAppliedMax = -1;
  // The bar has not been given the range or the first row yet.
  mutable bool m_bBarStale = false;
  int m_nSelection = -1;
  // The first row shown: the scroll bar's value, or what it will be given once redraw is on.
  mutable int m_nTop = 0;
  // The line that has the keyboard's focus.
  int m_nCaret = 0;
};

CListBox::CListBox() = default;

CListBox::~CListBox() = default;

ListBoxWidget* CListBox::List() const { return static_cast<ListBoxWidget*>(GetWidget()); }

QWidget* CListBox::GetClientWidget() const {
  const ListBoxWidget* list = List();
  return list ? list->viewport() : nullptr;
}

std::unique_ptr<QWidget> CListBox::CreateWidget() { return std::make_unique<ListBoxWidget>(this, GetStyle()); }

bool CListBox::Create(std::uint32_t dwStyle, const CRect& rect, CWnd* pParentWnd, std::uint32_t nID) {
  return CWnd::Create(std::string(), dwStyle, rect, pParentWnd, nID);
}

void CListBox::OnDoubleClick() {
  if (!(GetStyle() & LBS_NOTIFY)) return;
  if (CWnd* pParent = GetParent())
    pParent->SendMessage(WM_COMMAND, (WPARAM{LBN_DBLCLK} << 16) | (GetDlgCtrlID() & 0xFFFF), 0);
}

int CListBox::AddString(std::string_view text) {
  ListBoxWidget* list = List();
  return list ? list->Add(std::string(text)) : LB_ERR;
}

int CListBox::AddString(std::string&& text) {
  ListBoxWidget* list = List();
  return list ? list->Add(std::move(text)) : LB_ERR;
}

int CListBox::DeleteString(int nIndex) {
  ListBoxWidget* list = List();
  if (!list || nIndex < 0 || nIndex >= list->Count()) return LB_ERR;
  list->Delete(nIndex);
  return list->Count();
}

int CListBox::DeleteString(int nIndex, std::string& strTaken) {
  ListBoxWidget* list = List();
  if (!list || nIndex < 0 || nIndex >= list->Count()) return LB_ERR;
  list->Delete(nIndex, &strTaken);
  return list->Count();
}

void CListBox::ResetContent() {
  if (ListBoxWidget* list = List()) list->Reset();
}

int CListBox::GetCount() const {
  const ListBoxWidget* list = List();
  return list ? list->Count() : LB_ERR;
}

int CListBox::GetText(int nIndex, std::string& strText) const {
  const ListBoxWidget* list = List();
  if (!list || nIndex < 0 || nIndex >= list->Count()) return LB_ERR;
  strText = list->Line(nIndex);
  return static_cast<int>(strText.size());
}

int CListBox::GetTextLen(int nIndex) const {
  const ListBoxWidget* list = List();
  if (!list || nIndex < 0 || nIndex >= list->Count()) return LB_ERR;
  return static_cast<int>(list->Line(nIndex).size());
}

int CListBox::GetCurSel() const {
  const ListBoxWidget* list = List();
  if (!list) return LB_ERR;
  return list->Selection() >= 0 ? list->Selection() : LB_ERR;
}

int CListBox::GetItemHeight(int) const {
  const ListBoxWidget* list = List();
  return list ? list->ItemHeight() : LB_ERR;
}

int CListBox::GetItemRect(int nIndex, CRect* pRect) const {
  const ListBoxWidget* list = List();
  if (!list || !pRect || nIndex < 0 || nIndex >= list->Count()) return LB_ERR;
  const QRect rect = list->RowRect(nIndex);
  *pRect = {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
  return 1;
}

int CListBox::ItemFromPoint(CPoint pt, bool& bOutside) const {
  const ListBoxWidget* list = List();
  bOutside = true;
  if (!list) return LB_ERR;
  const int nRow = list->RowAt(QPoint(pt.x, pt.y));
  bOutside = nRow < 0;
  if (nRow >= 0) return nRow;
  // The nearest line: the top one above the lines, the last one below them.
  if (list->Count() == 0) return 0;
  return pt.y < 0 ? list->TopRow() : list->Count() - 1;
}

int CListBox::SetTopIndex(int nIndex) {
  ListBoxWidget* list = List();
  if (!list || nIndex < 0 || nIndex >= list->Count()) return LB_ERR;
  list->SetTop(nIndex);
  return 0;
}

int CListBox::GetTopIndex() const {
  const ListBoxWidget* list = List();
  return list ? list->TopRow() : LB_ERR;
}

void CListBox::SetRedraw(bool bRedraw) {
  if (ListBoxWidget* list = List()) list->SetRedraw(bRedraw);
}

void CListBox::SetFont(const CFont* pFont, bool bRedraw) {
  ListBoxWidget* list = List();
  if (!list) return;
  list->setFont(pFont ? pFont->GetQFont() : QFont());
  // Lines take the new height at once, not at the next font-change event.
  list->FontChanged();
  if (bRedraw) list->UpdateViewport();
}

}  // namespace ui
