// The window library's Win32 backend against the system's own calls: real windows, the
// LISTBOX control, GDI fonts and placements, and messages of other threads routed through a
// message map.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/ui/file_dialog.h"
#include "platform/ui/font.h"
#include "platform/ui/font_dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/list_box.h"
#include "platform/ui/placement.h"
#include "platform/ui/window.h"

// The library's names that windows.h makes macros of, taken before it comes.
namespace {
using LogFont = ui::LOGFONT;
constexpr std::uint32_t kOverlapped = ui::WS_OVERLAPPEDWINDOW;
constexpr std::uint32_t kListStyle = ui::WS_VSCROLL | ui::LBS_NOTIFY;
constexpr int kListError = ui::LB_ERR;
constexpr std::int32_t kBold = ui::FW_BOLD;
constexpr std::uint32_t kShowNormal = ui::SW_SHOWNORMAL;
constexpr std::uint32_t kClose = ui::WM_CLOSE;
constexpr std::uint32_t kSaveFlags = ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT | ui::OFN_PATHMUSTEXIST;
}  // namespace

#include <windows.h>

#undef CreateFontIndirect
#undef SendMessage
#undef PostMessage

namespace {

// The tests find their windows by this title through the system, so one window at a time may carry
// it.
constexpr char kTitle[] = "OrsapUiTestWindow";

// A top-level window that answers a registered message with its arguments' sum.
class SumWnd : public ui::CWnd {
 public:
  static std::uint32_t s_nMessage;
  ui::WPARAM m_wParam = 0;
  ui::LPARAM m_lParam = 0;

 protected:
  // Keeps both arguments and returns their sum, so a test can check the way in and the way back:
  // 40 and -2 give 38.
  ui::LRESULT OnSum(ui::WPARAM wParam, ui::LPARAM lParam) {
    m_wParam = wParam;
    m_lParam = lParam;
    return static_cast<ui::LRESULT>(wParam) + lParam;
  }
  const ui::MessageMap* GetMessageMap() const override {
    // Built once, on the first call, so s_nMessage has to be registered before the window is
    // created. The link to CWnd's map comes first, then this class's own entry.
    static const ui::MessageMap map{&CWnd::ThisMessageMap(), {ui::MapRegisteredMessage(s_nMessage, &SumWnd::OnSum)}};
    return &map;
  }
};
std::uint32_t SumWnd::s_nMessage = 0;

// Handles the thread's messages until the flag is set, for at most a minute.
void PumpUntil(const std::atomic<bool>& bDone) {
  const DWORD nStart = ::GetTickCount();
  MSG msg;
  // A message sent from another thread is delivered only while this thread looks at its queue, so
  // without this loop the sender would block. Setting the flag posts no message, hence the 10 ms
  // limit on each wait.
  while (!bDone.load() && ::GetTickCount() - nStart < 60000) {
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

TEST(Win32Ui, ARegisteredMessageOfAnotherThreadReachesTheHandlerWithItsArguments) {
  SumWnd::s_nMessage = ::RegisterWindowMessageA("ORSAP_UI_TEST_SUM");
  SumWnd wnd;
  ASSERT_TRUE(wnd.CreateEx(kTitle, kOverlapped));
  ASSERT_NE(::FindWindowA(nullptr, kTitle), nullptr);
  std::atomic<bool> bDone{false};
  LRESULT result = 0;
  // The send needs a thread of its own: from the window's thread the system would call the window
  // procedure directly, and nothing would cross threads.
  std::thread sender([&] {
    result = ::SendMessageA(::FindWindowA(nullptr, kTitle), SumWnd::s_nMessage, 40, -2);
    // Set after result is stored, so the loop ends only when the answer is there.
    bDone = true;
  });
  PumpUntil(bDone);
  sender.join();
  EXPECT_EQ(result, 38);
  EXPECT_EQ(wnd.m_wParam, 40u);
  EXPECT_EQ(wnd.m_lParam, -2);
  wnd.DestroyWindow();
  EXPECT_EQ(::FindWindowA(nullptr, kTitle), nullptr);
}

// A close that arrives while a dialog of the system runs (a client's Deregister) cancels the
// dialog, as Escape would, and the frame goes only once the dialog's loop has ended.
TEST(Win32Ui, ACloseUnderADialogOfTheSystemCancelsTheDialogFirst) {
  const struct {
    // The two dialogs differ in constructor and result type, so each case wraps its own into a
    // call that returns an int.
    const char* name;
    std::function<int(ui::CFrameWnd*)> run;
  } cases[] = {
      {"font dialog",
       [](ui::CFrameWnd* pFrame) {
         ui::CFontDialog dialog(nullptr, pFrame->GetWidget());
         return dialog.DoModal();
       }},
      {"save as dialog",
       [](ui::CFrameWnd* pFrame) {
         ui::CFileDialog dialog(false, nullptr, "log.txt", kSaveFlags, ui::kAllFilesFilter,
                                pFrame->GetWidget());
         return static_cast<int>(dialog.DoModal());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* pFrame = new ui::CFrameWnd;  // deletes itself when its window goes
    ASSERT_TRUE(pFrame->CreateEx(kTitle, kOverlapped));
    pFrame->ShowWindow(true);
    // The later checks use this handle and not pFrame, which points to a deleted object once the
    // window is gone.
    HWND hFrame = ::FindWindowA(nullptr, kTitle);
    ASSERT_NE(hFrame, nullptr);
    // Posted, not sent: the close waits in the queue until the dialog's own loop takes it out. A
    // sent one would be handled before the dialog opened.
    ASSERT_TRUE(pFrame->PostMessage(kClose));
    EXPECT_EQ(c.run(pFrame), IDCANCEL);
    EXPECT_TRUE(::IsWindow(hFrame)) << "the frame went under the dialog";
    const DWORD nStart = ::GetTickCount();
    MSG msg;
    // The dialog's loop has ended by now, so the frame's closing is left to this one, for at most
    // a minute.
    while (::IsWindow(hFrame) && ::GetTickCount() - nStart < 60000) {
      while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    EXPECT_FALSE(::IsWindow(hFrame)) << "the close did not come after the dialog";
    // Removes a frame that failed to close, so that the next case does not find it by the shared
    // title.
    if (::IsWindow(hFrame)) ::DestroyWindow(hFrame);
  }
}

TEST(Win32Ui, TheListBoxKeepsLinesInOrderAndDeletesThem) {
  ui::CWnd parent;
  ASSERT_TRUE(parent.CreateEx("", kOverlapped));
  ui::CListBox list;
  ASSERT_TRUE(list.Create(kListStyle, ui::CRect{0, 0, 200, 100}, &parent, 999));
  EXPECT_EQ(list.AddString("first"), 0);
  EXPECT_EQ(list.AddString("a\tb"), 1);
  EXPECT_EQ(list.GetCount(), 2);
  std::string text;
  // The tab counts as one character and comes back unexpanded, so the length is 3.
  EXPECT_EQ(list.GetText(1, text), 3);
  EXPECT_EQ(text, "a\tb");
  EXPECT_EQ(list.GetTextLen(0), 5);
  // Two lines have the indexes 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(list.GetText(2, text), kListError);
  // Returns the number of lines left, not an index. "a\tb" moves up from 1 to 0, which the next
  // check sees by its length of 3.
  EXPECT_EQ(list.DeleteString(0), 1);
  EXPECT_EQ(list.GetText(0, text), 3);
  EXPECT_GT(list.GetItemHeight(0), 0);
  list.ResetContent();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetDlgCtrlID(), 999u);
  parent.DestroyWindow();
}

TEST(Win32Ui, AFontKeepsTheDescriptionItWasMadeFrom) {
  LogFont lf;
  // A negative height asks for the character height, a positive one for the cell height, so the
  // sign has to survive the round trip.
  lf.lfHeight = -13;
  lf.lfWeight = kBold;
  lf.lfItalic = 1;
  std::strcpy(lf.lfFaceName, "Tahoma");
  ui::CFont font;
  ASSERT_TRUE(font.CreateFontIndirect(&lf));
  // A font object that holds a font already refuses a second one until DeleteObject frees it.
  EXPECT_FALSE(font.CreateFontIndirect(&lf));
  LogFont back;
  ASSERT_TRUE(font.GetLogFont(&back));
  EXPECT_EQ(back.lfHeight, -13);
  EXPECT_EQ(back.lfWeight, kBold);
  EXPECT_EQ(back.lfItalic, 1);
  EXPECT_STREQ(back.lfFaceName, "Tahoma");
  EXPECT_TRUE(font.IsCreated());
  EXPECT_TRUE(font.DeleteObject());
  // The first call let go of the font, so there is nothing left to delete and the second reports
  // false.
  EXPECT_FALSE(font.DeleteObject());
}

TEST(Win32Ui, APlacementComesBackAsItWasSet) {
  ui::CWnd wnd;
  ASSERT_TRUE(wnd.CreateEx("", kOverlapped));
  ui::WINDOWPLACEMENT wp;
  EXPECT_FALSE(ui::GetWindowPlacement(&wnd, &wp));  // the length is not set
  wp.length = sizeof wp;
  ASSERT_TRUE(ui::GetWindowPlacement(&wnd, &wp));
  // Left, top, right, bottom: a window 300 wide and 200 high. Four different numbers show up any
  // mix-up of the edges.
  wp.rcNormalPosition = ui::RECT{10, 20, 310, 220};
  wp.showCmd = kShowNormal;
  ASSERT_TRUE(ui::SetWindowPlacement(&wnd, &wp));
  // A fresh structure, so the edges checked below come from the system and not from what was set.
  // It needs its length filled in like the first.
  ui::WINDOWPLACEMENT back;
  back.length = sizeof back;
  ASSERT_TRUE(ui::GetWindowPlacement(&wnd, &back));
  EXPECT_EQ(back.rcNormalPosition.left, 10);
  EXPECT_EQ(back.rcNormalPosition.top, 20);
  EXPECT_EQ(back.rcNormalPosition.right, 310);
  EXPECT_EQ(back.rcNormalPosition.bottom, 220);
  wnd.DestroyWindow();
}

}  // namespace
