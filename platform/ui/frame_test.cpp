#include "platform/ui/frame.h"
#include "testing/qt_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/ui/font_config.h"
#include "platform/user/window.h"
#include "testing/test_folders.h"

namespace {

const auto* const g_pQt = ::testing::AddGlobalTestEnvironment(new ui::testing::QtEnvironment("orsap_ui_test"));

using ui::testing::PumpUntil;

std::uint32_t g_nTestMessage = 0xC123;

// A frame with a registered message, a creation that can be refused and a note of its end.
class CTestFrame : public ui::CFrameWnd {
 public:
  explicit CTestFrame(bool* pbDeleted, bool bRefuse = false, bool bPlainTitle = false)
      : m_pbDeleted(pbDeleted), m_bRefuse(bRefuse), m_bPlainTitle(bPlainTitle) {}
  ~CTestFrame() override { *m_pbDeleted = true; }

  std::atomic<std::thread::id> m_handlerThread{};
  int m_nCreates = 0;
  int m_nDestroys = 0;
  // What the registered message does last besides its answer, and whether the frame showed
  // before that.
  std::function<void()> m_onMessage;
  // What the creation message does after the frame's own part, before it answers.
  std::function<void()> m_onCreate;
  int m_nMessages = 0;
  bool m_bVisibleAtMessage = false;

 protected:
  bool PreCreateWindow(ui::CREATESTRUCT& cs) override {
    if (m_bPlainTitle) cs.style &= ~ui::FWS_ADDTOTITLE;
    return CFrameWnd::PreCreateWindow(cs);
  }
  int OnCreate(ui::CREATESTRUCT* pcs) {
    ++m_nCreates;
    if (CFrameWnd::OnCreate(pcs) == -1) return -1;
    if (m_onCreate) m_onCreate();
    return m_bRefuse ? -1 : 0;
  }
  void OnDestroy() {
    ++m_nDestroys;
    CFrameWnd::OnDestroy();
  }
  ui::LRESULT OnTestMessage(ui::WPARAM wParam, ui::LPARAM lParam) {
    m_handlerThread = std::this_thread::get_id();
    ++m_nMessages;
    m_bVisibleAtMessage = IsWindowVisible();
    if (m_onMessage) m_onMessage();  // may destroy the frame: nothing of it is touched after
    return static_cast<ui::LRESULT>(wParam) * 10 + lParam;
  }
  const ui::MessageMap* GetMessageMap() const override {
    static const ui::MessageMap map{&CFrameWnd::ThisMessageMap(),
                                    {ui::MapCreate(&CTestFrame::OnCreate), ui::MapDestroy(&CTestFrame::OnDestroy),
                                     ui::MapRegisteredMessage(g_nTestMessage, &CTestFrame::OnTestMessage)}};
    return &map;
  }

 private:
  bool* m_pbDeleted;
  bool m_bRefuse;
  bool m_bPlainTitle;
};

class FrameTest : public ::testing::Test {
 protected:
  kernel::testing::ScopedConfigFolders m_folders;
};

TEST_F(FrameTest, RefusedCreationLeavesNoWindow) {
  bool bDeleted = false;
  auto* pFrame = new CTestFrame(&bDeleted, true);
  EXPECT_FALSE(pFrame->Create("Refused Frame"));
  EXPECT_EQ(pFrame->m_nCreates, 1);
  EXPECT_FALSE(pFrame->IsWindow());
  EXPECT_FALSE(user::FindWindow("Refused Frame"));
  EXPECT_EQ(ui::GetMainWindow(), nullptr);
  delete pFrame;
}

TEST_F(FrameTest, TitleCarriesTheDocumentNameOnlyWithAddToTitle) {
  bool bDeleted = false;
  auto* pFrame = new CTestFrame(&bDeleted);
  ASSERT_TRUE(pFrame->Create("Frame Title"));
  EXPECT_TRUE(pFrame->GetStyle() & ui::FWS_ADDTOTITLE);
  pFrame->OnUpdateFrameTitle("Untitled");
  EXPECT_EQ(pFrame->GetWindowText(), "Untitled - Frame Title");
  EXPECT_TRUE(user::FindWindow("Untitled - Frame Title"));
  EXPECT_FALSE(user::FindWindow("Frame Title"));

  bool bPlainDeleted = false;
  auto* pPlain = new CTestFrame(&bPlainDeleted, false, true);
  ASSERT_TRUE(pPlain->Create("Plain Title"));
  EXPECT_FALSE(pPlain->GetStyle() & ui::FWS_ADDTOTITLE);
  pPlain->OnUpdateFrameTitle("Untitled");
  EXPECT_EQ(pPlain->GetWindowText(), "Plain Title");
  EXPECT_TRUE(user::FindWindow("Plain Title"));

  pPlain->DestroyWindow();
  EXPECT_TRUE(bPlainDeleted);
  pFrame->DestroyWindow();
  EXPECT_TRUE(bDeleted);
  EXPECT_FALSE(user::FindWindow("Untitled - Frame Title"));
}

TEST_F(FrameTest, RegisteredMessageFromAnotherProcessRunsOnTheWindowThread) {
  bool bDeleted = false;
  auto* pFrame = new CTestFrame(&bDeleted);
  ASSERT_TRUE(pFrame->Create("Message Frame"));
  pFrame->ShowWindow(true);
  std::atomic<int> result{-1};
  std::atomic<int> other{-1};
  std::thread sender([&] {
    auto link = user::WindowLink::Find("Message Frame");
    if (!link) return;
    other = link->Send(g_nTestMessage + 1, 1, 1).value_or(-2);
    result = link->Send(g_nTestMessage, 4, 2).value_or(-2);
  });
  EXPECT_TRUE(PumpUntil([&] { return result != -1; }));
  sender.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(pFrame->m_handlerThread.load(), std::this_thread::get_id());
  pFrame->DestroyWindow();
}

// A client may find the frame while it is being made. What it sent meanwhile is handled
// before the frame first shows; a message that waits in turn shows the frame from its wait; a
// message that destroys the frame leaves nothing to show.
TEST_F(FrameTest, MessagesSentWhileTheFrameIsMadeAreHandledBeforeItShows) {
  enum class Then { Nothing, Waits, Destroys };
  for (const Then then : {Then::Nothing, Then::Waits, Then::Destroys}) {
    SCOPED_TRACE(static_cast<int>(then));
    bool bDeleted = false;
    auto* pFrame = new CTestFrame(&bDeleted);
    ASSERT_TRUE(pFrame->Create("Early Frame"));
    ASSERT_FALSE(pFrame->IsWindowVisible());
    bool bVisibleInWait = false;
    if (then == Then::Waits) pFrame->m_onMessage = [&, pFrame] {
      ui::PaintWithoutHandling();
      bVisibleInWait = pFrame->IsWindowVisible();
    };
    if (then == Then::Destroys) pFrame->m_onMessage = [pFrame] { pFrame->DestroyWindow(); };
    auto link = user::WindowLink::Find("Early Frame");
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->Post(g_nTestMessage, 0, 0));
    // Without the loop: only the show hands the message over.
    pFrame->InitialUpdateFrame(nullptr, true);
    if (then == Then::Destroys) {
      EXPECT_TRUE(bDeleted);
      EXPECT_FALSE(user::FindWindow("Early Frame"));
      continue;
    }
    EXPECT_EQ(pFrame->m_nMessages, 1);
    EXPECT_FALSE(pFrame->m_bVisibleAtMessage);
    EXPECT_EQ(bVisibleInWait, then == Then::Waits);
    EXPECT_TRUE(pFrame->IsWindowVisible());
    pFrame->DestroyWindow();
    EXPECT_TRUE(bDeleted);
  }
  // Once shown, a frame's messages wait for the loop again.
  bool bDeleted = false;
  auto* pFrame = new CTestFrame(&bDeleted);
  ASSERT_TRUE(pFrame->Create("Early Frame"));
  pFrame->InitialUpdateFrame(nullptr, true);
  auto link = user::WindowLink::Find("Early Frame");
  ASSERT_TRUE(link && link->Post(g_nTestMessage, 0, 0));
  pFrame->InitialUpdateFrame(nullptr, true);
  EXPECT_EQ(pFrame->m_nMessages, 0);
  EXPECT_TRUE(PumpUntil([&] { return pFrame->m_nMessages == 1; }));
  pFrame->DestroyWindow();
}

// A frame may let clients find it while its creation message is still being handled: what
// they send then waits until the frame is made, and a frame whose creation is refused is found
// no more.
TEST_F(FrameTest, AFramePublishedWhileItIsMadeIsFoundThenAndHandlesMessagesOnceMade) {
  for (const bool bRefuse : {false, true}) {
    SCOPED_TRACE(bRefuse);
    bool bDeleted = false;
    auto* pFrame = new CTestFrame(&bDeleted, bRefuse);
    bool bFoundDuringCreate = false;
    pFrame->m_onCreate = [&, pFrame] {
      pFrame->Publish();
      auto link = user::WindowLink::Find("Published Early");
      bFoundDuringCreate = link && link->Post(g_nTestMessage, 0, 0);
      ui::PaintWithoutHandling();
    };
    if (bRefuse) {
      EXPECT_FALSE(pFrame->Create("Published Early"));
      EXPECT_TRUE(bFoundDuringCreate);
      EXPECT_FALSE(user::FindWindow("Published Early"));
      delete pFrame;
      continue;
    }
    ASSERT_TRUE(pFrame->Create("Published Early"));
    EXPECT_TRUE(bFoundDuringCreate);
    EXPECT_EQ(pFrame->m_nMessages, 0);
    pFrame->InitialUpdateFrame(nullptr, true);
    EXPECT_EQ(pFrame->m_nMessages, 1);
    EXPECT_FALSE(pFrame->m_bVisibleAtMessage);
    pFrame->DestroyWindow();
    EXPECT_TRUE(bDeleted);
  }
}

// A widget may measure text as it is made, and the font configuration cannot be loaded twice
// at once: a frame's own widget is made while the load goes on, the widget of a child it makes
// in its creation message only once the load has ended.
TEST_F(FrameTest, AChildMadeWhileTheFontConfigurationLoadsGetsItsWidgetOnceTheLoadHasEnded) {
  ui::StartFontConfigurationLoad();
  if (!ui::FontConfigurationLoadPending()) GTEST_SKIP() << "this process waited for its font load before";
  class CChild : public ui::CWnd {
   public:
    bool m_bLoadPendingAtWidget = true;

   protected:
    std::unique_ptr<ui::NativeWidget> CreateWidget() override {
      m_bLoadPendingAtWidget = ui::FontConfigurationLoadPending();
      return CWnd::CreateWidget();
    }
  };
  CChild child;
  bool bDeleted = false;
  auto* pFrame = new CTestFrame(&bDeleted);
  bool bPendingInFrame = false;
  pFrame->m_onCreate = [&] {
    bPendingInFrame = ui::FontConfigurationLoadPending();
    EXPECT_TRUE(child.Create({}, ui::WS_VISIBLE, ui::CRect{0, 0, 20, 20}, pFrame, 1));
  };
  ASSERT_TRUE(pFrame->Create("Font Loading Frame"));
  EXPECT_TRUE(bPendingInFrame);
  EXPECT_FALSE(child.m_bLoadPendingAtWidget);
  EXPECT_FALSE(ui::FontConfigurationLoadPending());
  pFrame->DestroyWindow();
  EXPECT_TRUE(bDeleted);
}

TEST_F(FrameTest, PostedCloseIsQueuedAndEndsTheLoop) {
  bool bDeleted = false;
  auto* pFrame = new CTestFrame(&bDeleted);
  ASSERT_TRUE(pFrame->Create("Closing Frame"));
  ASSERT_EQ(ui::GetMainWindow(), pFrame);
  ASSERT_TRUE(pFrame->PostMessage(ui::WM_CLOSE));
  EXPECT_TRUE(pFrame->IsWindow());  // nothing happens before the loop runs
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(bDeleted);
  EXPECT_EQ(ui::GetMainWindow(), nullptr);
  EXPECT_FALSE(user::FindWindow("Closing Frame"));
}

TEST_F(FrameTest, CloseButtonDestroysTheFrameOnce) {
  bool bDeleted = false;
  auto* pFrame = new CTestFrame(&bDeleted);
  ASSERT_TRUE(pFrame->Create("Button Frame"));
  pFrame->ShowWindow(true);
  QWidget* pWidget = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == "Button Frame" && w->isVisible()) pWidget = w;
  ASSERT_NE(pWidget, nullptr);
  pWidget->close();
  EXPECT_TRUE(bDeleted);
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
