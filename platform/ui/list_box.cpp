#include "platform/ui/list_box.h"

#include <QFontMetrics>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "platform/ui/dc.h"
#include "platform/ui/window_widget.h"

namespace ui {

namespace {

// The bytes of a line that is not valid UTF-8, kept so that GetText gives them back.
constexpr int kBytesRole = Qt::UserRole;
// Space between the list's left edge and its text.
constexpr int kTextIndent = 2;

// Paints a line as one text run at the list's font height, tabs expanded when asked.
class LineDelegate final : public QStyledItemDelegate {
 public:
  LineDelegate(QObject* pParent, bool bTabStops) : QStyledItemDelegate(pParent), m_bTabStops(bTabStops) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const QString text = index.data(Qt::DisplayRole).toString();
    painter->save();
    painter->setClipRect(option.rect);
    if (selected) painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(option.font);
    const int x = option.rect.left() + kTextIndent;
    if (m_bTabStops) {
      DrawTabbedText(*painter, x, option.rect.top(), text);
    } else {
      painter->drawText(x, option.rect.top() + option.fontMetrics.ascent(), text);
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QString text = index.data(Qt::DisplayRole).toString();
    const int width = m_bTabStops ? TabbedTextWidth(option.fontMetrics, text) : option.fontMetrics.horizontalAdvance(text);
    return {width + 2 * kTextIndent, option.fontMetrics.height()};
  }

 private:
  bool m_bTabStops;
};

}  // namespace

class ListBoxWidget final : public WindowWidget<QListWidget> {
 public:
  ListBoxWidget(CListBox* pOwner, std::uint32_t dwStyle) : WindowWidget<QListWidget>(pOwner) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setUniformItemSizes(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (!(dwStyle & WS_VSCROLL)) {
      setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else if (dwStyle & LBS_DISABLENOSCROLL) {
      setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    } else {
      setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    setFrameShape((dwStyle & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
    setItemDelegate(new LineDelegate(this, (dwStyle & LBS_USETABSTOPS) != 0));
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) {
      if (auto* owner = static_cast<CListBox*>(Owner())) owner->OnDoubleClick();
    });
  }

  int ItemHeight() const { return std::max(1, QFontMetrics(font()).height()); }

  void RequestTop(int nRow) {
    m_nPendingTop = nRow;
    if (QScrollBar* bar = verticalScrollBar()) bar->setValue(nRow);
  }

  int TopRow() {
    executeDelayedItemsLayout();
    ApplyPendingTop();
    const QScrollBar* bar = verticalScrollBar();
    return bar ? bar->value() : 0;
  }

  void UpdateViewport() {
    if (QWidget* port = viewport()) port->update();
  }

 protected:
  // The scroll range is known only once the lines are laid out; a top line asked for before
  // then is applied here.
  void updateGeometries() override {
    QListWidget::updateGeometries();
    ApplyPendingTop();
  }

 private:
  void ApplyPendingTop() {
    if (m_nPendingTop < 0) return;
    if (QScrollBar* bar = verticalScrollBar()) bar->setValue(m_nPendingTop);
    m_nPendingTop = -1;
  }

  int m_nPendingTop = -1;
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
  if (!list) return LB_ERR;
  auto* item = new QListWidgetItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (item->text().contains(QChar::ReplacementCharacter))
    item->setData(kBytesRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  list->addItem(item);
  return list->count() - 1;
}

int CListBox::DeleteString(int nIndex) {
  ListBoxWidget* list = List();
  if (!list || nIndex < 0 || nIndex >= list->count()) return LB_ERR;
  delete list->takeItem(nIndex);
  return list->count();
}

void CListBox::ResetContent() {
  if (ListBoxWidget* list = List()) list->clear();
}

int CListBox::GetCount() const {
  const ListBoxWidget* list = List();
  return list ? list->count() : LB_ERR;
}

int CListBox::GetText(int nIndex, std::string& strText) const {
  const ListBoxWidget* list = List();
  if (!list || nIndex < 0 || nIndex >= list->count()) return LB_ERR;
  const QListWidgetItem* item = list->item(nIndex);
  const QVariant bytes = item->data(kBytesRole);
  const QByteArray text = bytes.isValid() ? bytes.toByteArray() : item->text().toUtf8();
  strText.assign(text.constData(), static_cast<std::size_t>(text.size()));
  return static_cast<int>(text.size());
}

int CListBox::GetTextLen(int nIndex) const {
  std::string text;
  return GetText(nIndex, text);
}

int CListBox::GetCurSel() const {
  const ListBoxWidget* list = List();
  if (!list) return LB_ERR;
  const QList<QListWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? LB_ERR : list->row(selected.front());
}

int CListBox::GetItemHeight(int) const {
  const ListBoxWidget* list = List();
  return list ? list->ItemHeight() : LB_ERR;
}

int CListBox::SetTopIndex(int nIndex) {
  ListBoxWidget* list = List();
  if (!list || nIndex < 0 || nIndex >= list->count()) return LB_ERR;
  list->RequestTop(nIndex);
  return 0;
}

int CListBox::GetTopIndex() const {
  ListBoxWidget* list = List();
  return list ? list->TopRow() : LB_ERR;
}

void CListBox::SetRedraw(bool bRedraw) {
  if (ListBoxWidget* list = List()) list->setUpdatesEnabled(bRedraw);
}

void CListBox::SetFont(const CFont* pFont, bool bRedraw) {
  ListBoxWidget* list = List();
  if (!list) return;
  list->setFont(pFont ? pFont->GetQFont() : QFont());
  // Lines take the new height at once, not at the next layout.
  list->doItemsLayout();
  if (bRedraw) list->UpdateViewport();
}

}  // namespace ui
