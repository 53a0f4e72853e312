#include "platform/ui/list_box.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <deque>

#include "platform/ui/dc.h"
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
    verticalScrollBar()->setSingleStep(1);
    FontChanged();
  }

  int Count() const { return static_cast<int>(m_lines.size()); }
  const std::string& Line(int nIndex) const { return m_lines[static_cast<std::size_t>(nIndex)]; }
  int Selection() const { return m_nSelection; }
  int ItemHeight() const { return m_nItemHeight; }
  int TopRow() const {
    ApplyScrollRange();
    return verticalScrollBar()->value();
  }

  int Add(std::string_view text) {
    m_lines.emplace_back(text);
    const int nRow = Count() - 1;
    m_bRangeStale = true;
    if (RowIsShown(nRow)) UpdateViewport();
    return nRow;
  }

  void Delete(int nIndex) {
    m_lines.erase(m_lines.begin() + nIndex);
    if (m_nSelection == nIndex) {
      m_nSelection = -1;
    } else if (m_nSelection > nIndex) {
      --m_nSelection;
    }
    if (m_nCaret > nIndex) --m_nCaret;
    m_nCaret = std::clamp(m_nCaret, 0, std::max(Count() - 1, 0));
    // The lines below move up, whatever row the deleted one was shown in.
    m_bRangeStale = true;
    UpdateViewport();
  }

  void Reset() {
    m_lines.clear();
    m_nSelection = -1;
    m_nCaret = 0;
    m_bRangeStale = true;
    ApplyScrollRange();
    verticalScrollBar()->setValue(0);
    UpdateViewport();
  }

  // The scroll bar clamps the row to the last one that still fills the list.
  void SetTop(int nRow) {
    ApplyScrollRange();
    verticalScrollBar()->setValue(nRow);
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

  void UpdateViewport() { viewport()->update(); }

  // After a new font: rows take its height at once.
  void FontChanged() {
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
    painter.fillRect(e->rect(), colours.base());
    const int h = ItemHeight();
    const int nTop = TopRow();
    const int nFirst = nTop + std::max(0, e->rect().top() / h);
    const int nLast = std::min(Count() - 1, nTop + e->rect().bottom() / h);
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
  }

  void changeEvent(QEvent* e) override {
    WindowWidget<QAbstractScrollArea>::changeEvent(e);
    if (e->type() == QEvent::FontChange) FontChanged();
  }

  void scrollContentsBy(int, int) override { UpdateViewport(); }

  void focusInEvent(QFocusEvent* e) override {
    WindowWidget<QAbstractScrollArea>::focusInEvent(e);
    UpdateViewport();
  }
  void focusOutEvent(QFocusEvent* e) override {
    WindowWidget<QAbstractScrollArea>::focusOutEvent(e);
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
  int RowsFilled() const { return std::max(1, contentsRect().height() / ItemHeight()); }

  // Whether a paint would show the row at the position the list has now. A later scroll paints anyway.
  bool RowIsShown(int nRow) const {
    const int nTop = verticalScrollBar()->value();
    return nRow >= nTop && nRow <= nTop + contentsRect().height() / ItemHeight();
  }

  // The range follows the lines when someone next looks at it, not at each change: the lines of
  // a full log come and go one each, and the range after both is the range before.
  void ApplyScrollRange() const {
    if (!m_bRangeStale) return;
    m_bRangeStale = false;
    QScrollBar* bar = verticalScrollBar();
    const int nRows = RowsFilled();
    bar->setPageStep(nRows);
    bar->setRange(0, std::max(0, Count() - nRows));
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

  std::deque<std::string> m_lines;
  const bool m_bTabStops;
  int m_nItemHeight = 1;
  mutable bool m_bRangeStale = true;
  int m_nSelection = -1;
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
  return list ? list->Add(text) : LB_ERR;
}

int CListBox::DeleteString(int nIndex) {
  ListBoxWidget* list = List();
  if (!list || nIndex < 0 || nIndex >= list->Count()) return LB_ERR;
  list->Delete(nIndex);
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
  if (ListBoxWidget* list = List()) list->setUpdatesEnabled(bRedraw);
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
