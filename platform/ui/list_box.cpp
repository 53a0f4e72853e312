#include "platform/ui/list_box.h"

#include <QFontMetrics>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "platform/ui/dc.h"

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

class ListBoxWidget final : public QListWidget {
 public:
  explicit ListBoxWidget(QWidget* pParent) : QListWidget(pParent) {}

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

  QSize ViewportSize() const {
    const QWidget* port = viewport();
    return port ? port->size() : QSize();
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

CListBox::~CListBox() { DestroyWindow(); }

bool CListBox::IsWindow() const { return !m_pList.isNull(); }

QWidget* CListBox::GetWidget() const { return m_pList.data(); }

bool CListBox::Create(std::uint32_t dwStyle, const CRect& rect, QWidget* pParent, int nID) {
  if (m_pList || !pParent) return false;
  auto* list = new ListBoxWidget(pParent);
  m_pList = list;
  m_nID = nID;
  m_dwStyle = dwStyle;
  list->setObjectName(QStringLiteral("list_box_%1").arg(nID));
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setDragEnabled(false);
  list->setUniformItemSizes(true);
  list->setWordWrap(false);
  list->setTextElideMode(Qt::ElideNone);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (!(dwStyle & WS_VSCROLL)) {
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  } else if (dwStyle & LBS_DISABLENOSCROLL) {
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  } else {
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
  list->setFrameShape((dwStyle & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
  list->setItemDelegate(new LineDelegate(list, (dwStyle & LBS_USETABSTOPS) != 0));
  QObject::connect(list, &QAbstractItemView::doubleClicked, list, [this](const QModelIndex&) {
    if ((m_dwStyle & LBS_NOTIFY) && m_notify) m_notify(m_nID, LBN_DBLCLK);
  });
  list->setGeometry(rect.left, rect.top, std::max(0, rect.Width()), std::max(0, rect.Height()));
  if (dwStyle & WS_VISIBLE) list->show();
  return true;
}

void CListBox::DestroyWindow() {
  delete m_pList.data();
  m_pList.clear();
}

void CListBox::SetNotifyHandler(std::function<void(int, std::uint16_t)> handler) { m_notify = std::move(handler); }

int CListBox::AddString(std::string_view text) {
  ListBoxWidget* list = m_pList.data();
  if (!list) return LB_ERR;
  auto* item = new QListWidgetItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (item->text().contains(QChar::ReplacementCharacter))
    item->setData(kBytesRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  list->addItem(item);
  return list->count() - 1;
}

int CListBox::DeleteString(int nIndex) {
  ListBoxWidget* list = m_pList.data();
  if (!list || nIndex < 0 || nIndex >= list->count()) return LB_ERR;
  delete list->takeItem(nIndex);
  return list->count();
}

void CListBox::ResetContent() {
  if (ListBoxWidget* list = m_pList.data()) list->clear();
}

int CListBox::GetCount() const {
  ListBoxWidget* list = m_pList.data();
  return list ? list->count() : LB_ERR;
}

int CListBox::GetText(int nIndex, std::string& strText) const {
  ListBoxWidget* list = m_pList.data();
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
  ListBoxWidget* list = m_pList.data();
  if (!list) return LB_ERR;
  const QList<QListWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? LB_ERR : list->row(selected.front());
}

int CListBox::GetItemHeight(int) const {
  ListBoxWidget* list = m_pList.data();
  return list ? list->ItemHeight() : LB_ERR;
}

int CListBox::SetTopIndex(int nIndex) {
  ListBoxWidget* list = m_pList.data();
  if (!list || nIndex < 0 || nIndex >= list->count()) return LB_ERR;
  list->RequestTop(nIndex);
  return 0;
}

int CListBox::GetTopIndex() const {
  ListBoxWidget* list = m_pList.data();
  return list ? list->TopRow() : LB_ERR;
}

void CListBox::SetRedraw(bool bRedraw) {
  if (ListBoxWidget* list = m_pList.data()) list->setUpdatesEnabled(bRedraw);
}

void CListBox::Invalidate() {
  if (ListBoxWidget* list = m_pList.data()) list->UpdateViewport();
}

void CListBox::SetFont(const CFont* pFont, bool bRedraw) {
  ListBoxWidget* list = m_pList.data();
  if (!list) return;
  list->setFont(pFont ? pFont->GetQFont() : QFont());
  // Lines take the new height at the next layout.
  list->doItemsLayout();
  if (bRedraw) list->UpdateViewport();
}

void CListBox::MoveWindow(int x, int y, int nWidth, int nHeight) {
  if (ListBoxWidget* list = m_pList.data()) list->setGeometry(x, y, std::max(0, nWidth), std::max(0, nHeight));
}

CRect CListBox::GetWindowRect() const {
  const ListBoxWidget* list = m_pList.data();
  if (!list) return {};
  const QRect r = list->geometry();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

CRect CListBox::GetClientRect() const {
  ListBoxWidget* list = m_pList.data();
  if (!list) return {};
  const QSize size = list->ViewportSize();
  return {0, 0, size.width(), size.height()};
}

void CListBox::SetFocus() {
  if (ListBoxWidget* list = m_pList.data()) list->setFocus(Qt::OtherFocusReason);
}

}  // namespace ui
