#include "platform/ui/list_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QAbstractScrollArea>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <vector>

// Qt paints large areas on threads of its own pool, synchronised inside Qt in ways that
// ThreadSanitizer cannot see (Qt is not built with it), so reports from inside Qt are silenced.
// The threads of this system never share a Qt object: a receiver thread only queues lines.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Gui.so\nrace:libQt6Core.so\nrace:libQt6Widgets.so\n";
}

namespace {

constexpr std::uint32_t kLogStyle = ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_VSCROLL | ui::LBS_DISABLENOSCROLL |
                                    ui::LBS_NOINTEGRALHEIGHT | ui::LBS_USETABSTOPS | ui::LBS_NOTIFY;

// A double-click as the window system reports it: press, release, then the second press as a
// double-click, then its release.
void DoubleClick(QWidget* pWidget, QPoint at) {
  QTest::mouseClick(pWidget, Qt::LeftButton, {}, at);
  QMouseEvent press(QEvent::MouseButtonDblClick, at, pWidget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(pWidget, &press);
  QTest::mouseRelease(pWidget, Qt::LeftButton, {}, at);
}

// A top-level window that notes the commands its children send.
class CParentWnd : public ui::CWnd {
 public:
  bool OnCmdMsg(std::uint32_t nID, std::uint32_t nCode) override {
    m_commands.emplace_back(nID, nCode);
    return true;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> m_commands;
};

// A shown parent with one list box of the log's styles, whose font makes lines 16 pixels high.
class ListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_parent.CreateEx(std::string(), ui::WS_OVERLAPPED));
    m_parent.GetWidget()->resize(300, 400);
    m_parent.ShowWindow(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_parent.GetWidget()));
    ASSERT_TRUE(m_list.Create(kLogStyle, {0, 0, 300, 400}, &m_parent, 999));
    ui::LOGFONT lf;
    lf.lfHeight = -12;
    ASSERT_TRUE(m_font.CreateFontIndirect(&lf));
    m_list.SetFont(&m_font);
  }
  QAbstractScrollArea& Widget() { return *static_cast<QAbstractScrollArea*>(m_list.GetWidget()); }
  QRect ItemRect(int nIndex) {
    ui::CRect rect;
    EXPECT_NE(m_list.GetItemRect(nIndex, &rect), ui::LB_ERR) << nIndex;
    return {rect.left, rect.top, rect.Width(), rect.Height()};
  }
  int LineAt(QPoint at) {
    bool bOutside = true;
    const int nLine = m_list.ItemFromPoint({at.x(), at.y()}, bOutside);
    return bOutside ? -1 : nLine;
  }
  void AddLines(int nFirst, int nLast) {
    for (int i = nFirst; i <= nLast; ++i) m_list.AddString("line " + std::to_string(i));
  }
  int RowsShown() { return Widget().viewport()->height() / m_list.GetItemHeight(0); }

  CParentWnd m_parent;
  ui::CListBox m_list;
  ui::CFont m_font;
};

TEST_F(ListBoxTest, AddsDeletesAndGivesTextsBack) {
  EXPECT_EQ(m_list.GetCount(), 0);
  EXPECT_EQ(m_list.AddString("first"), 0);
  EXPECT_EQ(m_list.AddString("second\twith a tab"), 1);
  const std::string notUtf8("caf\xE9 \xFF", 6);
  EXPECT_EQ(m_list.AddString(notUtf8), 2);
  EXPECT_EQ(m_list.AddString("caf\xC3\xA9"), 3);
  EXPECT_EQ(m_list.GetCount(), 4);

  std::string text;
  EXPECT_EQ(m_list.GetText(2, text), 6);
  EXPECT_EQ(text, notUtf8);
  EXPECT_EQ(m_list.GetText(3, text), 5);
  EXPECT_EQ(text, "caf\xC3\xA9");
  EXPECT_EQ(m_list.GetTextLen(1), 17);
  for (int bad : {-1, 4}) {
    EXPECT_EQ(m_list.GetText(bad, text), ui::LB_ERR);
    EXPECT_EQ(m_list.GetTextLen(bad), ui::LB_ERR);
    EXPECT_EQ(m_list.DeleteString(bad), ui::LB_ERR);
    EXPECT_EQ(m_list.SetTopIndex(bad), ui::LB_ERR);
  }

  EXPECT_EQ(m_list.DeleteString(0), 3);
  ASSERT_EQ(m_list.GetText(0, text), 17);
  EXPECT_EQ(text, "second\twith a tab");
  // A deleted line may be handed back, in the middle of the list as at its start.
  std::string taken = "left over";
  EXPECT_EQ(m_list.DeleteString(1, taken), 2);
  EXPECT_EQ(taken, notUtf8);
  EXPECT_EQ(m_list.DeleteString(2, taken), ui::LB_ERR);
  EXPECT_EQ(taken, notUtf8);
  EXPECT_EQ(m_list.DeleteString(0, taken), 1);
  EXPECT_EQ(taken, "second\twith a tab");
  ASSERT_EQ(m_list.GetText(0, text), 5);
  EXPECT_EQ(text, "caf\xC3\xA9");
  m_list.ResetContent();
  EXPECT_EQ(m_list.GetCount(), 0);
  EXPECT_EQ(m_list.AddString("again"), 0);
}

TEST_F(ListBoxTest, WithoutWindowEveryOperationFails) {
  ui::CListBox none;
  std::string text;
  EXPECT_FALSE(none.IsWindow());
  EXPECT_EQ(none.AddString("x"), ui::LB_ERR);
  EXPECT_EQ(none.GetCount(), ui::LB_ERR);
  EXPECT_EQ(none.GetText(0, text), ui::LB_ERR);
  EXPECT_EQ(none.GetTopIndex(), ui::LB_ERR);
  EXPECT_FALSE(none.Create(kLogStyle, {0, 0, 10, 10}, nullptr, 1));
  EXPECT_EQ(none.GetClientWidget(), nullptr);
}

TEST_F(ListBoxTest, LinesHaveTheFontsHeightAndFollowANewFont) {
  AddLines(1, 3);
  EXPECT_EQ(m_list.GetItemHeight(0), QFontMetrics(m_font.GetQFont()).height());
  EXPECT_EQ(ItemRect(1).height(), m_list.GetItemHeight(0));

  ui::CFont larger;
  ui::LOGFONT lf;
  lf.lfHeight = -30;
  ASSERT_TRUE(larger.CreateFontIndirect(&lf));
  m_list.SetFont(&larger);
  EXPECT_GT(m_list.GetItemHeight(0), QFontMetrics(m_font.GetQFont()).height());
  EXPECT_EQ(ItemRect(1).height(), m_list.GetItemHeight(0));
  EXPECT_EQ(ItemRect(1).top(), m_list.GetItemHeight(0));
}

TEST_F(ListBoxTest, TopIndexScrollsAsFarAsTheListGoes) {
  AddLines(1, 100);
  const int rows = RowsShown();
  ASSERT_GT(rows, 3);
  struct Case {
    int nRequest;
    int nTop;
  } cases[] = {{0, 0}, {10, 10}, {99, 100 - rows}, {100 - rows, 100 - rows}, {5, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(m_list.SetTopIndex(c.nRequest), 0);
    EXPECT_EQ(m_list.GetTopIndex(), c.nTop) << c.nRequest;
    EXPECT_EQ(LineAt(QPoint(1, 1)), c.nTop) << c.nRequest;
  }
}

TEST_F(ListBoxTest, TopIndexAskedRightAfterAddingTakesEffectAfterLayout) {
  // The log asks for the newest lines within the handler that adds them, before Qt has laid
  // them out; the request must survive that layout.
  m_list.SetRedraw(false);
  AddLines(1, 50);
  m_list.SetTopIndex(49);
  m_list.SetRedraw(true);
  m_list.Invalidate();
  QCoreApplication::processEvents();
  const int rows = RowsShown();
  EXPECT_EQ(Widget().verticalScrollBar()->value(), 50 - rows);
  EXPECT_EQ(LineAt(QPoint(1, 1)), 50 - rows);
  EXPECT_EQ(m_list.GetTopIndex(), 50 - rows);
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* pWidget) { pWidget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++m_nPaints;
    return false;
  }
  int m_nPaints = 0;
};

TEST_F(ListBoxTest, RedrawOffStopsRepaintingUntilSwitchedOnThenPaintsOnce) {
  AddLines(1, 5);
  QCoreApplication::processEvents();
  PaintCounter paints(Widget().viewport());
  m_list.SetRedraw(false);
  AddLines(6, 10);
  m_list.DeleteString(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(paints.m_nPaints, 0);
  m_list.SetRedraw(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(paints.m_nPaints, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(paints.m_nPaints, 1);
}

// A burst of lines while redraw is off, each scrolled to as the log does, repaints the scroll
// bar once when redraw is on again, not once for every turn of the loop; the list's own top row
// is right all the while.
TEST_F(ListBoxTest, RedrawOffHoldsTheScrollBarsChangesToo) {
  AddLines(1, 5);
  QCoreApplication::processEvents();
  const int rows = RowsShown();
  PaintCounter barPaints(Widget().verticalScrollBar());
  m_list.SetRedraw(false);
  for (int n = 6; n <= 200; ++n) {
    m_list.AddString("line " + std::to_string(n));
    m_list.SetTopIndex(n - 1);
    QCoreApplication::processEvents();
    ASSERT_EQ(m_list.GetTopIndex(), std::max(0, n - rows)) << n;
  }
  EXPECT_EQ(barPaints.m_nPaints, 0);
  m_list.SetRedraw(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(barPaints.m_nPaints, 1);
  EXPECT_EQ(Widget().verticalScrollBar()->maximum(), 200 - rows);
  EXPECT_EQ(Widget().verticalScrollBar()->value(), 200 - rows);
  EXPECT_EQ(LineAt(QPoint(1, 1)), 200 - rows);
  // Fewer lines than rows again: the bar and the top row come back to the first line.
  m_list.SetRedraw(false);
  while (m_list.GetCount() > 3) m_list.DeleteString(0);
  EXPECT_EQ(m_list.GetTopIndex(), 0);
  m_list.SetRedraw(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(Widget().verticalScrollBar()->value(), 0);
  EXPECT_EQ(LineAt(QPoint(1, 1)), 0);
}

// The list moves the pixels it painted before when lines move up, and paints only the rows that
// show new lines: the window must show exactly what a paint of the whole list would.
TEST_F(ListBoxTest, LinesMovingUpShowWhatAWholePaintShows) {
  AddLines(1, 100);
  m_list.SetTopIndex(99);
  QCoreApplication::processEvents();
  QWidget* window = m_parent.GetWidget();
  QWidget* port = Widget().viewport();
  const QPoint at = port->mapTo(window, QPoint(0, 0));
  const auto shown = [&] {
    return window->screen()->grabWindow(window->winId(), at.x(), at.y(), port->width(), port->height()).toImage();
  };
  int nLine = 101;
  // Bursts of one, two, more lines than the list shows, and lines that go with no new one.
  for (const int nBurst : {1, 2, 1, 3, RowsShown() + 2, 1, 0, 4}) {
    m_list.SetRedraw(false);
    for (int i = 0; i < nBurst; ++i) {
      m_list.AddString("line " + std::to_string(nLine++));
      m_list.DeleteString(0);
      m_list.SetTopIndex(m_list.GetCount() - 1);
    }
    if (nBurst == 0) m_list.DeleteString(0);
    m_list.SetRedraw(true);
    QCoreApplication::processEvents();
    const QImage screen = shown().convertToFormat(QImage::Format_RGB32);
    const QImage whole = port->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), whole.size());
    EXPECT_TRUE(screen == whole) << "after a burst of " << nBurst;
  }
}

TEST_F(ListBoxTest, DoubleClickSelectsAndNotifiesOnlyWithNotifyStyle) {
  AddLines(1, 5);
  QCoreApplication::processEvents();
  const auto& notes = m_parent.m_commands;
  const QPoint second = ItemRect(1).center();
  DoubleClick(Widget().viewport(), second);
  ASSERT_EQ(notes.size(), 1U);
  EXPECT_EQ(notes[0].first, 999U);
  EXPECT_EQ(notes[0].second, ui::LBN_DBLCLK);
  EXPECT_EQ(m_list.GetCurSel(), 1);
  EXPECT_EQ(m_list.GetCount(), 5);

  ui::CListBox quiet;
  ASSERT_TRUE(quiet.Create(ui::WS_CHILD | ui::WS_VISIBLE, {0, 0, 300, 200}, &m_parent, 7));
  quiet.AddString("only");
  QCoreApplication::processEvents();
  ui::CRect first;
  ASSERT_NE(quiet.GetItemRect(0, &first), ui::LB_ERR);
  DoubleClick(quiet.GetClientWidget(), QRect(first.left, first.top, first.Width(), first.Height()).center());
  EXPECT_EQ(notes.size(), 1U);
}

TEST_F(ListBoxTest, SelectionStaysOnItsLineAsLinesAboveItGo) {
  AddLines(1, 5);
  QTest::mouseClick(Widget().viewport(), Qt::LeftButton, {}, ItemRect(2).center());
  ASSERT_EQ(m_list.GetCurSel(), 2);
  m_list.DeleteString(0);
  EXPECT_EQ(m_list.GetCurSel(), 1);
  m_list.DeleteString(3);
  EXPECT_EQ(m_list.GetCurSel(), 1);
  m_list.DeleteString(1);
  EXPECT_EQ(m_list.GetCurSel(), ui::LB_ERR);
  QTest::mouseClick(Widget().viewport(), Qt::LeftButton, {}, ItemRect(0).center());
  m_list.ResetContent();
  EXPECT_EQ(m_list.GetCurSel(), ui::LB_ERR);
}

TEST_F(ListBoxTest, KeysMoveTheSelectionAndKeepItInView) {
  AddLines(1, 100);
  const int rows = RowsShown();
  Widget().setFocus();
  struct Case {
    Qt::Key key;
    int nSelected;
    int nTop;
  } cases[] = {{Qt::Key_Down, 0, 0},         {Qt::Key_Down, 1, 0}, {Qt::Key_End, 99, 100 - rows},
               {Qt::Key_Up, 98, 100 - rows}, {Qt::Key_Home, 0, 0}, {Qt::Key_PageDown, rows - 1, 0},
               {Qt::Key_PageDown, 2 * rows - 2, rows - 1}};
  for (const Case& c : cases) {
    QTest::keyClick(&Widget(), c.key);
    EXPECT_EQ(m_list.GetCurSel(), c.nSelected) << c.key;
    EXPECT_EQ(m_list.GetTopIndex(), c.nTop) << c.key;
  }
}

TEST_F(ListBoxTest, PaintsTheLinesShownAndNothingBelowThem) {
  AddLines(1, 2);
  const QImage image = Widget().viewport()->grab().toImage();
  const QColor base = Widget().palette().color(QPalette::Base);
  const auto inkIn = [&](const QRect& rect) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x) n += image.pixelColor(x, y) != base;
    return n;
  };
  const int h = m_list.GetItemHeight(0);
  EXPECT_GT(inkIn({0, 0, image.width(), h}), 0);
  EXPECT_GT(inkIn({0, h, image.width(), h}), 0);
  EXPECT_EQ(inkIn({0, 2 * h, image.width(), image.height() - 2 * h}), 0);
}

TEST_F(ListBoxTest, ScrollBarFollowsTheStyle) {
  EXPECT_EQ(Widget().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(Widget().horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  ui::CListBox plain;
  ASSERT_TRUE(plain.Create(ui::WS_CHILD | ui::WS_VSCROLL, {0, 0, 30, 30}, &m_parent, 8));
  EXPECT_EQ(static_cast<QAbstractScrollArea*>(plain.GetWidget())->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

TEST_F(ListBoxTest, ListGoneWithItsParentLeavesNoWindow) {
  CParentWnd parent;
  ASSERT_TRUE(parent.CreateEx(std::string(), ui::WS_OVERLAPPED));
  ui::CListBox list;
  ASSERT_TRUE(list.Create(kLogStyle, {0, 0, 50, 50}, &parent, 3));
  parent.DestroyWindow();
  EXPECT_FALSE(list.IsWindow());
  EXPECT_EQ(list.AddString("late"), ui::LB_ERR);
}

}  // namespace
