/*
 * Drives the log view inside a real frame, made through a document template, and checks its list,
 * its painted pixels and the mirror of its lines. The fixture builds one window for each of its
 * tests, and the test body runs on the window thread. Lines come in by two paths: through the
 * document, after which the list can be read at once, or through LogEvent once StartLogPath has
 * run. On the second path a line from another thread waits until the window thread runs its loop,
 * flushes, or logs a line itself. The mirror tests read the lines back from a pipe.
 */
#include "log/log_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/log_event.h"
#include "log/date_time.h"
#include "log/log_doc.h"
#include "log/log_path.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/resources.h"
#include "platform/ui/sys_colors.h"
#include "testing/qt_test_support.h"
#include "testing/test_folders.h"
#include "platform/ui/qt_support.h"

// Qt paints large areas on threads of its own pool, synchronised inside Qt in ways that
// ThreadSanitizer cannot see (Qt is not built with it), so reports from inside Qt are silenced.
// The threads of this system never share a Qt object: a receiver thread only queues lines.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Gui.so\nrace:libQt6Core.so\nrace:libQt6Widgets.so\n";
}

namespace {

// Registered while statics are initialised, so Qt is set up before the first test runs, whoever
// supplies main. GoogleTest owns the environment and deletes it; the pointer only gives the call a
// place at namespace scope.
const auto* const g_pQt = ::testing::AddGlobalTestEnvironment(new ui::testing::QtEnvironment("orsap_log_test"));

using ui::testing::PumpUntil;

// The application's view with its insides open to the tests.
class CProbeLog : public CMyLog {
 public:
  using CLogView::m_bTimestamps;
  using CLogView::m_font;
  using CLogView::m_listBox;
  using CLogView::m_nVisibleLines;
  using CLogView::m_pRedrawTimer;
  using CLogView::m_strHeader;
  int m_nDblClks = 0;
  void OnLineDblClk() override { ++m_nDblClks; }
  // Answer that CanClear gives, so that a test can refuse the Clear command and then allow it.
  bool m_bMayClear = true;
  bool CanClear() override { return m_bMayClear; }
};

// Adds nothing to the library's frame; it exists so that kFrameClass has a type to make.
class CTestFrame : public ui::CFrameWnd {};

constexpr std::uint32_t kResource = 2;
const ui::CRuntimeClass kFrameClass = ui::MakeRuntimeClass<CTestFrame>("CTestFrame");
// The template makes its view from this runtime class, which is what makes the cast of
// GetActiveView() to CProbeLog in SetUp valid.
const ui::CRuntimeClass kProbeClass = ui::MakeRuntimeClass<CProbeLog>("CProbeLog");

// The application's document and a probe view in a frame, made by a single-document template
// as the program makes them.
class LogViewTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test's body but not TearDown, which therefore has to cope with
  // a main window that was never made.
  void SetUp() override {
    ui::AddStringResource(kResource, "Log View Test");
    m_pTemplate = new ui::CSingleDocTemplate(kResource, &CMyDoc::classCMyDoc, &kFrameClass, &kProbeClass);
    m_app.AddDocTemplate(m_pTemplate);
    m_app.OnFileNew();
    m_pFrame = static_cast<ui::CFrameWnd*>(m_app.m_pMainWnd);
    ASSERT_NE(m_pFrame, nullptr);
    m_pView = static_cast<CProbeLog*>(m_pFrame->GetActiveView());
    ASSERT_NE(m_pView, nullptr);
    QWidget* frame = Frame()->GetWidget();
    frame->resize(500, 400);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  }
  // The log path stops before the window goes, so that it no longer has a view to serve. The
  // window may be gone already, closed by the test itself.
  void TearDown() override {
    StopLogPath();
    if (ui::CWnd* pFrame = m_app.m_pMainWnd) pFrame->DestroyWindow();
    // Qt holds back deferred deletions until control returns to an event loop, and none runs here.
    // Sending them by hand deletes the widgets now, not in the middle of the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  ui::CFrameWnd* Frame() { return m_pFrame; }
  CProbeLog* View() { return m_pView; }
  // Looked up anew at each call, since a test may run OnFileNew again.
  CMyDoc* Doc() { return static_cast<CMyDoc*>(m_pTemplate->GetDocuments().front()); }
  ui::CListBox& List() { return View()->m_listBox; }
  QAbstractScrollArea& ListWidget() { return *static_cast<QAbstractScrollArea*>(List().GetWidget()); }
  // QRect takes a width and a height where CRect holds right and bottom edges, so the sides are
  // converted. QRect::bottom() is then the last row inside the item, top + height - 1.
  QRect ItemRect(int nIndex) {
    ui::CRect rect;
    List().GetItemRect(nIndex, &rect);
    return {rect.left, rect.top, rect.Width(), rect.Height()};
  }
  std::string Line(int i) {
    std::string text;
    List().GetText(i, text);
    return text;
  }
  // Paints the view as it would be shown; the paint also lays the list out.
  QImage Paint() {
    // OnDraw moves the list only after it has painted the band. When the header or font has
    // changed, the first grab can still have the list at its old place; the second one shows the
    // settled layout.
    View()->GetWidget()->grab();
    return View()->GetWidget()->grab().toImage();
  }
  void AddLines(int nFirst, int nLast) {
    for (int i = nFirst; i <= nLast; ++i) Doc()->AddLine(("line " + std::to_string(i)).c_str());
  }

  // Declared before m_app, so it is made first and destroyed last. The view reads its font and
  // placement while it is created and may write the placement when destroyed; the folders have to
  // outlast both.
  kernel::testing::ScopedConfigFolders m_folders;
  ui::CWinApp m_app;
  ui::CSingleDocTemplate* m_pTemplate = nullptr;
  ui::CFrameWnd* m_pFrame = nullptr;
  CProbeLog* m_pView = nullptr;
};

TEST_F(LogViewTest, StartsWithTheDefaultFontAndTheHeaderOfTheApplication) {
  EXPECT_EQ(View()->m_strHeader, "SAP Event Log");
  ui::LOGFONT lf;
  ASSERT_TRUE(View()->m_font.GetLogFont(&lf));
  EXPECT_STREQ(lf.lfFaceName, "MS Sans Serif");
  EXPECT_EQ(lf.lfWeight, 400);
  EXPECT_EQ(lf.lfItalic, 0);
  // The default is 8 points, negative as a character height. The division drops the fraction: at
  // 96 dots per inch, 768 / -72 gives -10, where rounding would give -11.
  EXPECT_EQ(lf.lfHeight, (8 * View()->GetWidget()->logicalDpiY()) / -72);
  EXPECT_EQ(List().GetDlgCtrlID(), kLogListId);
  EXPECT_EQ(List().GetItemHeight(0), QFontMetrics(View()->m_font.GetQFont()).height());
  // Without CustomizeWindowHint Qt gives a window its usual buttons, so a frame whose flags were
  // never touched passes too.
  EXPECT_TRUE(Frame()->GetWidget()->windowFlags().testFlag(Qt::WindowCloseButtonHint) ||
              !Frame()->GetWidget()->windowFlags().testFlag(Qt::CustomizeWindowHint));
}

// The band is the header's lines plus 8 pixels high, in the button face colour with a sunken
// frame; the list fills the rest.
TEST_F(LogViewTest, BandHeightAndColoursForOneAndTwoHeaderLines) {
  const ui::COLORREF face = ui::GetSysColor(ui::COLOR_BTNFACE);
  ASSERT_EQ(face, ui::FromQColor(QApplication::palette().color(QPalette::Button)));
  const ui::COLORREF shadow = ui::GetSysColor(ui::COLOR_BTNSHADOW);
  const ui::COLORREF light = ui::GetSysColor(ui::COLOR_BTNHIGHLIGHT);
  for (const char* header : {"SAP Event Log", "SAP Event Log\nsecond line"}) {
    View()->m_strHeader = header;
    const QImage image = Paint();
    const int w = image.width();
    const int h = image.height();
    const int nLines = std::strchr(header, '\n') ? 2 : 1;
    const int t = nLines * QFontMetrics(View()->m_font.GetQFont()).height();
    const auto at = [&](int x, int y) { return ui::FromQColor(image.pixelColor(x, y)); };
    SCOPED_TRACE(header);
    EXPECT_EQ(ListWidget().geometry(), QRect(0, t + 8, w, h - t - 8));
    // The rule divides the whole height, band included: 400 pixels and items of 13 give 30 - 1 =
    // 29.
    EXPECT_EQ(View()->m_nVisibleLines, h / List().GetItemHeight(0) - 1);
    EXPECT_EQ(at(0, 0), face);
    // The band's last row is t + 7, and the sunken frame ends at t + 5, so this point and the next
    // lie outside the frame.
    EXPECT_EQ(at(w - 1, t + 7), face);
    EXPECT_EQ(at(1, t + 6), face);
    // The shadow is painted after the highlight and wins where they cross, at (2, 2), (w - 4, 2)
    // and (2, t + 5). The highlight is therefore probed only from x = 3 and y = 3 on.
    EXPECT_EQ(at(2, 2), shadow);
    EXPECT_EQ(at(w - 6, 2), shadow);
    EXPECT_EQ(at(2, t + 5 - 1), shadow);
    EXPECT_EQ(at(3, t + 5), light);
    EXPECT_EQ(at(w - 4, 3), light);
    // This corner belongs to the right-hand column, which runs down to t + 5; the bottom row stops
    // one pixel short, at w - 5.
    EXPECT_EQ(at(w - 4, t + 5), light);
    EXPECT_EQ(at(w - 3, 3), face);
    // Text was drawn: some pixel of the first header line is not the face colour.
    bool bText = false;
    // The scan starts where OnDraw's clip rectangle does, inside the frame at x = 2 and y = 2, so
    // a pixel of another colour can only come from the text.
    for (int x = 4; x < 60 && !bText; ++x)
      for (int y = 3; y < 3 + t / nLines && !bText; ++y) bText = at(x, y) != face;
    EXPECT_TRUE(bText);
  }
}

TEST_F(LogViewTest, LargerFontRepaintsTheBandTallerAndMovesTheList) {
  Paint();
  const int nTopBefore = ListWidget().geometry().top();
  ui::LOGFONT lf;
  lf.lfHeight = -30;
  // Not initial, so the list is moved within the call; the paint that follows must arrive at the
  // same layout.
  View()->SetLogFont(lf, false);
  Paint();
  EXPECT_EQ(ListWidget().geometry().top(), QFontMetrics(View()->m_font.GetQFont()).height() + 8);
  EXPECT_GT(ListWidget().geometry().top(), nTopBefore);
  EXPECT_EQ(View()->m_nVisibleLines, View()->GetWidget()->height() / List().GetItemHeight(0) - 1);
}

// A font that changes the line height keeps the newest line in view, larger or smaller.
TEST_F(LogViewTest, NewestLineStaysInViewWhenTheFontChangesTheLineHeight) {
  View()->m_bTimestamps = false;
  Paint();
  AddLines(1, 300);
  // Taller, much smaller, then taller again. SetLogFont asks for the newest line at the top and
  // the list scrolls only as far as it can, which must work in both directions.
  for (const int nHeight : {-30, -8, -40}) {
    SCOPED_TRACE(nHeight);
    ui::LOGFONT lf;
    lf.lfHeight = nHeight;
    View()->SetLogFont(lf, false);
    Paint();
    const QRect last = ItemRect(List().GetCount() - 1);
    EXPECT_GE(last.top(), 0);
    EXPECT_LE(last.bottom(), ListWidget().viewport()->height());
    EXPECT_EQ(last.height(), List().GetItemHeight(0));
  }
}

TEST_F(LogViewTest, CapKeepsTheNewestLines) {
  View()->m_bTimestamps = false;
  AddLines(1, 1000);
  EXPECT_EQ(List().GetCount(), 999);
  EXPECT_EQ(Line(0), "line 2");
  EXPECT_EQ(Line(998), "line 1000");
  // Another 999 lines replace the whole content. Each is built in the string of a line dropped
  // before it, so the exact comparisons would also catch leftover text.
  AddLines(1001, 1999);
  EXPECT_EQ(List().GetCount(), 999);
  EXPECT_EQ(Line(0), "line 1001");
  EXPECT_EQ(Line(998), "line 1999");
}

TEST_F(LogViewTest, LinesCarryTheTimeTheyWereLoggedAt) {
  const CTime logged = 792000000;
  Doc()->AddLine("[SAP] Sending general query!", logged);
  // The expected text comes from the same formatter with the same arguments as the view uses, so
  // the test does not depend on the machine's time zone.
  EXPECT_EQ(Line(0), FormatDateTime(logged, 5, 4, ' ') + "  [SAP] Sending general query!");
  View()->m_bTimestamps = false;
  Doc()->AddLine("plain");
  EXPECT_EQ(Line(1), "plain");
}

TEST_F(LogViewTest, OtherHintsAndTheFirstUpdateAddNothing) {
  // A genuine line object: with hints 0 and 1 only the hint's value keeps it out, and the third
  // call tests the right hint without an object.
  CLogLine line("not a line", 0);
  Doc()->UpdateAllViews(nullptr, 0, &line);
  Doc()->UpdateAllViews(nullptr, 1, &line);
  Doc()->UpdateAllViews(nullptr, kLineHint, nullptr);
  View()->OnInitialUpdate();
  EXPECT_EQ(List().GetCount(), 0);
}

TEST_F(LogViewTest, ScrollRuleShowsTheNewestLineOnceTheViewIsFull) {
  View()->m_bTimestamps = false;
  Paint();
  const int nVisible = View()->m_nVisibleLines;
  const int nShown = ListWidget().viewport()->height() / List().GetItemHeight(0);
  ASSERT_GT(nVisible, 3);
  // Exactly nVisible lines do not scroll yet; the rule needs one more.
  AddLines(1, nVisible);
  EXPECT_EQ(List().GetTopIndex(), 0);
  for (int n = nVisible + 1; n <= 1100; ++n) {
    AddLines(n, n);
    // Every line is added, but only the first one past the full view and each multiple of 97 are
    // checked.
    if (n % 97 != 0 && n != nVisible + 1) continue;
    const int nCount = List().GetCount();
    const int nExpected = std::min(n - nVisible + 2, nCount - nShown);
    ASSERT_EQ(List().GetTopIndex(), std::max(nExpected, 0)) << n;
    // Starts true, so that the false expected below must have come from the call.
    bool bOutside = true;
    ASSERT_EQ(List().ItemFromPoint({1, 1}, bOutside), List().GetTopIndex()) << n;
    ASSERT_FALSE(bOutside) << n;
  }
  std::string last;
  List().GetText(List().GetCount() - 1, last);
  EXPECT_EQ(last, "line 1100");
}

TEST_F(LogViewTest, ClearEmptiesTheListWhenTheViewAgrees) {
  View()->m_bTimestamps = false;
  AddLines(1, 5);
  View()->m_bMayClear = false;
  // The result says that a handler was found, not that the list was cleared, so it is true even
  // when the view refuses.
  EXPECT_TRUE(Frame()->OnCmdMsg(ID_LOG_CLEAR));
  EXPECT_EQ(List().GetCount(), 5);
  View()->m_bMayClear = true;
  EXPECT_TRUE(Frame()->OnCmdMsg(ID_LOG_CLEAR));
  EXPECT_EQ(List().GetCount(), 0);
  Doc()->AddLine("after");
  ASSERT_EQ(List().GetCount(), 1);
  EXPECT_EQ(Line(0), "after");
}

TEST_F(LogViewTest, DoubleClickCallsTheHookAndChangesOnlyTheSelection) {
  View()->m_bTimestamps = false;
  AddLines(1, 5);
  QCoreApplication::processEvents();
  QWidget* port = ListWidget().viewport();
  const QPoint at = ItemRect(2).center();
  QTest::mouseClick(port, Qt::LeftButton, {}, at);
  // Qt delivers a double click as press, release, double click, release. mouseClick supplies the
  // first two, this event the third, and the call after it the last.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, at, port->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(port, &dbl);
  QTest::mouseRelease(port, Qt::LeftButton, {}, at);
  EXPECT_EQ(View()->m_nDblClks, 1);
  EXPECT_EQ(List().GetCurSel(), 2);
  EXPECT_EQ(List().GetCount(), 5);
  EXPECT_EQ(Line(2), "line 3");
}

TEST_F(LogViewTest, FocusGoesToTheList) {
  Frame()->GetWidget()->activateWindow();
  // Qt has a focus widget only while one of its windows is active, so activation has to come
  // first.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()->GetWidget()));
  View()->SetFocus();
  EXPECT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == List().GetWidget(); }));
}

// The reusable classes alone: the view takes the close button off its frame, and the plain
// document does not let the user close it.
TEST(PlainLogViewTest, FrameLosesItsCloseButtonAndStaysOpen) {
  // The fixture is not used, because its template makes CMyDoc and the probe view, whose
  // constructor turns m_bRemoveClose off.
  kernel::testing::ScopedConfigFolders folders;
  ui::CWinApp app;
  ui::AddStringResource(kResource, "Plain Log View Test");
  auto* pTemplate = new ui::CSingleDocTemplate(kResource, &CLogDoc::classCLogDoc, &kFrameClass, &CLogView::classCLogView);
  app.AddDocTemplate(pTemplate);
  app.OnFileNew();
  auto* pFrame = static_cast<ui::CFrameWnd*>(app.m_pMainWnd);
  ASSERT_NE(pFrame, nullptr);
  const Qt::WindowFlags flags = pFrame->GetWidget()->windowFlags();
  // With this hint Qt shows only the decorations that are named, so the title has to be asked for
  // again when the close button is left out.
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  // Qt hides a window when its flags change, so the frame has to be shown again afterwards.
  EXPECT_TRUE(pFrame->IsWindowVisible());
  pFrame->SendMessage(ui::WM_CLOSE);
  EXPECT_EQ(app.m_pMainWnd, pFrame);
  EXPECT_TRUE(pFrame->IsWindow());
  // Destroys the frame directly, without the question to the document that has just kept it open.
  pFrame->DestroyWindow();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(LogViewTest, AViewGoneBeforeItsRedrawIsDueIsLeftAlone) {
  // The first line of a burst switches the list's redraw off and starts the 33 ms timer.
  Doc()->AddLine("last words");
  // The redraw is due, and its timer goes with the view: no redraw can come after it.
  ASSERT_TRUE(View()->m_pRedrawTimer && View()->m_pRedrawTimer->IsActive());
  Frame()->DestroyWindow();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Timers fire in the order they fall due: once a later one has, the redraw's moment has passed.
  bool bLater = false;
  // 100 ms lies well beyond the redraw's 33 ms. The flag is captured by reference, so the wait
  // below keeps it alive until the timer has fired.
  QTimer::singleShot(100, [&] { bLater = true; });
  EXPECT_TRUE(PumpUntil([&] { return bLater; }));
}

TEST_F(LogViewTest, TitleStaysUntitled) {
  EXPECT_EQ(Doc()->GetTitle(), "Untitled");
  Doc()->SetTitle("saved.log");
  Doc()->SetPathName("/somewhere/else.log", false);
  EXPECT_EQ(Doc()->GetTitle(), "Untitled");
  m_app.OnFileNew();
  EXPECT_EQ(Doc()->GetTitle(), "Untitled");
}

TEST_F(LogViewTest, BurstFromAnotherThreadArrivesWholeAndInOrder) {
  StartLogPath();
  View()->m_bTimestamps = false;
  constexpr int kLines = 5000;
  std::thread receiver([] {
    for (int i = 1; i <= kLines; ++i) LogEvent(0, ("burst " + std::to_string(i)).c_str());
  });
  const std::string last = "burst " + std::to_string(kLines);
  // Waits for the last text, not for a number of lines: the count stops at 999, and a burst may
  // lose lines before they are shown.
  const bool bArrived = PumpUntil([&] { return List().GetCount() > 0 && Line(List().GetCount() - 1) == last; });
  // Joined before the assertion, because a failed ASSERT returns at once and destroying a joinable
  // thread ends the program.
  receiver.join();
  ASSERT_TRUE(bArrived);
  ASSERT_EQ(List().GetCount(), 999);
  // The survivors are the last 999 of 5000: index 0 holds 5000 - 998 = 4002, index 998 holds 5000.
  for (int i = 0; i < 999; ++i) ASSERT_EQ(Line(i), "burst " + std::to_string(kLines - 998 + i)) << i;
}

TEST_F(LogViewTest, WindowThreadLineFollowsTheLinesQueuedBeforeIt) {
  StartLogPath();
  View()->m_bTimestamps = false;
  std::thread receiver([] {
    for (int i = 1; i <= 10; ++i) LogEvent(1, ("receiver " + std::to_string(i)).c_str());
  });
  receiver.join();
  EXPECT_EQ(List().GetCount(), 0);  // queued: the window thread has not run its loop yet
  // A line logged on the window thread first brings in the ten that are waiting, so it lands at
  // index 10 without the loop having run.
  LogEvent(0, "window");
  ASSERT_EQ(List().GetCount(), 11);
  EXPECT_EQ(Line(9), "receiver 10");
  EXPECT_EQ(Line(10), "window");
}

TEST_F(LogViewTest, HeadlessMirrorGetsEachLineAsTheListShowsIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  StartLogPath();
  SetLogMirrorDescriptor(fds[1]);
  LogEvent(0, "[SAP] one");
  LogEvent(0, "[SAP] two");
  // Nothing has run the loop or flushed since the two lines, so they must be in the pipe by the
  // time this returns. The write end is closed only after the mirror has let go of it; that close
  // gives the read loop its end of file.
  SetLogMirrorDescriptor(-1);
  ::close(fds[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, Line(0) + "\n" + Line(1) + "\n");
  EXPECT_NE(Line(1).find("  [SAP] two"), std::string::npos);
}

// Lines logged on the window thread are in the mirror once the loop has run, or once
// FlushLogMirror has (a request's answer calls it), each whole and in order.
TEST_F(LogViewTest, HeadlessMirrorHasWindowThreadLinesOnceTheLoopRunsOrAFlush) {
  int fds[2];
  // The write end stays open between reads, so a blocking read of the drained pipe would never
  // return. Here it fails instead and ends the loop.
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  StartLogPath();
  SetLogMirrorDescriptor(fds[1]);
  const auto available = [&] {
    std::string got;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  };
  LogEvent(0, "[SAP] first");
  LogEvent(0, "[SAP] second");
  QCoreApplication::processEvents();
  EXPECT_EQ(available(), Line(0) + "\n" + Line(1) + "\n");
  LogEvent(0, "[SAP] before the answer");
  FlushLogMirror();
  // Only the third line: the earlier read has already taken the first two out of the pipe.
  EXPECT_EQ(available(), Line(2) + "\n");
  SetLogMirrorDescriptor(-1);
  ::close(fds[1]);
  ::close(fds[0]);
}

// Lines that the queue drops unseen in a burst never reach the list, and the mirror says so.
TEST_F(LogViewTest, HeadlessMirrorCountsTheLinesABurstDroppedUnseen) {
  int fds[2];
  // Nothing reads until the write end is closed, and the same thread does both, so a full pipe
  // would block the test. The larger size leaves room for the whole burst.
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  StartLogPath();
  SetLogMirrorDescriptor(fds[1]);
  View()->m_bTimestamps = false;
  std::thread receiver([] {
    for (int i = 1; i <= 2000; ++i) LogEvent(0, ("b" + std::to_string(i)).c_str());
  });
  receiver.join();
  FlushLogLines();
  SetLogMirrorDescriptor(-1);
  ::close(fds[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ASSERT_EQ(List().GetCount(), 999);
  EXPECT_EQ(Line(0), "b1002");
  // Of 2000 queued lines the newest 999 remain, so 2000 - 999 = 1001 were dropped. The note stands
  // only in the mirror, on the first line that survived.
  EXPECT_EQ(got.substr(0, got.find('\n')), "b1002  (1001 earlier lines dropped)");
  // Seven characters: a line feed, the five of "b2000", and the closing line feed.
  EXPECT_EQ(got.substr(got.size() - 7), "\nb2000\n");
}

// A line logged once the view is gone, on the window thread or another, reaches neither a
// list nor the mirror, and costs nothing.
TEST_F(LogViewTest, NoLineAfterTheViewIsGone) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  StartLogPath();
  SetLogMirrorDescriptor(fds[1]);
  LogEvent(0, "[SAP] shown before the close");
  // Queued before the close but not displayed by then; the test makes no claim about whether it
  // reaches the mirror.
  std::thread receiver([] { LogEvent(0, "[SAP] queued before the close"); });
  receiver.join();
  Frame()->SendMessage(ui::WM_CLOSE);
  EXPECT_EQ(m_app.m_pMainWnd, nullptr);
  LogEvent(0, "[SAP] after the close");
  std::thread late([] { LogEvent(0, "[SAP] late from another thread"); });
  late.join();
  // The flush and the run of the loop give a late line every chance to turn up before the mirror
  // is read.
  FlushLogLines();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  SetLogMirrorDescriptor(-1);
  ::close(fds[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_NE(got.find("  [SAP] shown before the close\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("after the close"), std::string::npos) << got;
  EXPECT_EQ(got.find("late from another thread"), std::string::npos) << got;
}

}  // namespace
