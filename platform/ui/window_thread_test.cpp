// The window thread's loop: nested loops inside handlers, destruction inside dispatch, the
// thread check.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/ui/frame.h"
#include "platform/user/window.h"
#include "testing/qt_test_support.h"
#include "testing/test_folders.h"

namespace {

constexpr std::uint32_t kNestMessage = 0xC301;
constexpr std::uint32_t kPlainMessage = 0xC302;
constexpr std::uint32_t kDestroyMessage = 0xC303;

using ui::testing::PumpUntil;

// The frame lives on the heap and is deleted by its own DestroyWindow, so the tests learn of its
// end only through the flag that pbDeleted points to. That flag is a local of the test and must
// outlive the frame.
class CLoopFrame : public ui::CFrameWnd {
 public:
  explicit CLoopFrame(bool* pbDeleted) : m_pbDeleted(pbDeleted) {}
  ~CLoopFrame() override { *m_pbDeleted = true; }

  std::atomic<bool> m_bPlainServed{false};
  std::atomic<int> m_nPlain{0};
  int m_nNestedWakeups = 0;

 protected:
  // Runs a nested loop, as a modal dialog does, while another client sends; it ends when the
  // other message has been served.
  ui::LRESULT OnNest(ui::WPARAM, ui::LPARAM) {
    // Send blocks until the window thread answers, so it has to run on another thread while this
    // one pumps.
    std::thread other([] {
      if (auto link = user::WindowLink::Find("Loop Frame")) link->Send(kPlainMessage, 0, 0);
    });
    PumpUntil([this] { return m_bPlainServed.load(); });
    other.join();
    return m_bPlainServed ? 1 : 0;
  }
  // Returns 2, where OnNest returns 1 or 0, so a sender's result tells which handler answered it.
  ui::LRESULT OnPlain(ui::WPARAM, ui::LPARAM) {
    ++m_nPlain;
    m_bPlainServed = true;
    return 2;
  }
  ui::LRESULT OnDestroyMessage(ui::WPARAM, ui::LPARAM) {
    // After this call no member may be touched; returning a constant is all that is left to do.
    DestroyWindow();  // deletes this frame
    return 3;
  }
  const ui::MessageMap* GetMessageMap() const override {
    static const ui::MessageMap map{&CFrameWnd::ThisMessageMap(),
                                    {ui::MapRegisteredMessage(kNestMessage, &CLoopFrame::OnNest),
                                     ui::MapRegisteredMessage(kPlainMessage, &CLoopFrame::OnPlain),
                                     ui::MapRegisteredMessage(kDestroyMessage, &CLoopFrame::OnDestroyMessage)}};
    return &map;
  }

 private:
  bool* m_pbDeleted;
};

class WindowThreadTest : public ::testing::Test {
 protected:
  kernel::testing::ScopedConfigFolders m_folders;
};

TEST_F(WindowThreadTest, NestedLoopInAHandlerServesOtherClients) {
  bool bDeleted = false;
  auto* pFrame = new CLoopFrame(&bDeleted);
  ASSERT_TRUE(pFrame->Create("Loop Frame"));
  // -1 means no answer yet, -2 that the send got none, and -3 that the window was not found, so a
  // failed run shows how far the sender came.
  std::atomic<int> result{-1};
  std::thread sender([&] {
    auto link = user::WindowLink::Find("Loop Frame");
    result = link ? link->Send(kNestMessage, 0, 0).value_or(-2) : -3;
  });
  // Pumps before joining: the sender is blocked in Send until this thread handles its message, so
  // joining first would deadlock.
  EXPECT_TRUE(PumpUntil([&] { return result != -1; }));
  sender.join();
  EXPECT_EQ(result, 1);
  pFrame->DestroyWindow();
  EXPECT_TRUE(bDeleted);
  EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(WindowThreadTest, HandlerMayDestroyItsFrame) {
  bool bDeleted = false;
  auto* pFrame = new CLoopFrame(&bDeleted);
  ASSERT_TRUE(pFrame->Create("Doomed Frame"));
  std::atomic<bool> bDone{false};
  // The answer is not checked, as the window may go before one can be written. bDone only tells
  // that the sender no longer waits.
  std::thread sender([&] {
    if (auto link = user::WindowLink::Find("Doomed Frame")) link->Send(kDestroyMessage, 0, 0);
    bDone = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return bDeleted && bDone; }));
  sender.join();
  EXPECT_FALSE(user::FindWindow("Doomed Frame"));
  EXPECT_EQ(ui::GetMainWindow(), nullptr);
}

class CountingWidget : public QWidget {
 public:
  int m_nPaints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++m_nPaints; }
};

// A wait that must handle nothing else still paints; a request from another process and a
// posted message wait until it is over, and are handled afterwards.
TEST_F(WindowThreadTest, PaintWithoutHandlingPaintsButHoldsMessagesAndRequests) {
  bool bDeleted = false;
  auto* pFrame = new CLoopFrame(&bDeleted);
  ASSERT_TRUE(pFrame->Create("Held Frame"));
  CountingWidget widget;
  widget.resize(50, 50);
  widget.show();
  // The first paint must be over before the count is taken below, so that a later increase comes
  // from update().
  ASSERT_TRUE(PumpUntil([&] { return widget.m_nPaints > 0; }));

  // On Linux the link connects without any pumping, because the listening socket queues the
  // connection until the loop accepts it.
  auto link = user::WindowLink::Find("Held Frame");
  ASSERT_TRUE(link);
  ASSERT_TRUE(pFrame->PostMessage(kPlainMessage));
  std::atomic<int> result{-1};
  std::atomic<bool> bSending{false};
  std::thread sender([&] {
    // Set before the send itself, so it doesn't prove that the request has arrived; the loop below
    // therefore goes on for more rounds.
    bSending = true;
    result = link->Send(kPlainMessage, 0, 0).value_or(-2);
  });
  const int nPaintsBefore = widget.m_nPaints;
  widget.update();
  // Pumps until a paint has happened and well after the request was sent.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int nRoundsSinceSent = 0;
  // Needs at least 51 rounds after the flag was seen as well as a new paint. The deadline turns a
  // paint that never comes into a failed expectation instead of a hang.
  while (!(nRoundsSinceSent > 50 && widget.m_nPaints > nPaintsBefore) && std::chrono::steady_clock::now() < deadline) {
    ui::PaintWithoutHandling();
    if (bSending) ++nRoundsSinceSent;
  }
  EXPECT_GT(widget.m_nPaints, nPaintsBefore);
  EXPECT_EQ(pFrame->m_nPlain, 0);
  EXPECT_EQ(result, -1);

  // The count of 2 is the posted message plus the sent one; the result of 2 checked below is
  // OnPlain's return value.
  EXPECT_TRUE(PumpUntil([&] { return pFrame->m_nPlain == 2 && result != -1; }));
  sender.join();
  EXPECT_EQ(result, 2);
  pFrame->DestroyWindow();
  EXPECT_EQ(QApplication::exec(), 0);
}

// The busy cursor shows over the program's windows from the first paint of a wait until the
// loop waits for events again.
TEST_F(WindowThreadTest, BusyCursorShowsWhileAWaitRuns) {
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ui::PaintWithoutHandling();
  // Qt stacks override cursors, so if each call pushed one, a single restore would leave one
  // behind and the last check would fail.
  ui::PaintWithoutHandling();
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  QEventLoop loop;
  // The zero timer ends the loop as soon as it has run once, which is enough for the cursor to be
  // restored.
  QTimer::singleShot(0, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(WindowThreadDeathTest, WindowOperationOffTheWindowThreadAborts) {
  // This style runs the test binary anew for the death test instead of only forking, which suits
  // code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::thread t([] {
          // This window was never created. DestroyWindow checks the thread before it looks for a
          // widget, so that is enough to reach the check.
          ui::CWnd wnd;
          wnd.DestroyWindow();
        });
        t.join();
      },
      "called off the window thread");
}

}  // namespace
