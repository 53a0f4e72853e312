/*
 * Exercises documents, views, frames, command routing and application start-up with small derived
 * classes that write their handler calls and deletions to the shared g_calls. The DocViewTest
 * fixture registers the resources and a single-document template, and its tests then open a
 * document through OnFileNew and act on the main window. AppStartup instead lets RunApplication
 * drive a whole application and checks the exit code.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/app.h"
#include "platform/ui/dc.h"
#include "platform/ui/document.h"
#include "platform/ui/frame.h"
#include "platform/ui/resources.h"
#include "platform/ui/view.h"
#include "platform/user/window.h"
#include "testing/test_folders.h"

namespace {

constexpr std::uint32_t kResource = 700;
// Equal to kResource without a clash: one number names resources, the other a command.
constexpr std::uint32_t kViewCommand = 700;
constexpr std::uint32_t kDocCommand = 701;
constexpr std::uint32_t kFrameCommand = 702;
constexpr std::uint32_t kAppCommand = 703;
// Mapped by both the document and the frame, so the log shows which of them is asked first.
constexpr std::uint32_t kSharedCommand = 704;

// Outlives the single tests, so SetUp clears it; the order of entries is what the tests compare.
std::vector<std::string> g_calls;

class CTestDoc : public ui::CDocument {
 public:
  bool m_bMayClose = true;
  int m_nNew = 0;
  bool OnNewDocument() override {
    ++m_nNew;
    return CDocument::OnNewDocument();
  }
  // Answers from the flag instead of asking SaveModified, so closing never brings up a message
  // box.
  bool CanCloseFrame(ui::CFrameWnd*) override { return m_bMayClose; }
  ~CTestDoc() override { g_calls.push_back("doc deleted"); }

 protected:
  void OnDoc() { g_calls.push_back("doc"); }
  void OnShared() { g_calls.push_back("doc shared"); }
  const ui::CommandMap* GetCommandMap() const override {
    // Linked to the base's map, so that commands not listed here, such as Save, are still found
    // there.
    static const ui::CommandMap map{&CDocument::ThisCommandMap(),
                                    {ui::MapCommand(kDocCommand, &CTestDoc::OnDoc),
                                     ui::MapCommand(kSharedCommand, &CTestDoc::OnShared)}};
    return &map;
  }
};

class CTestView : public ui::CView {
 public:
  std::vector<std::pair<ui::LPARAM, std::string>> m_updates;
  int m_nInitial = 0;
  int m_nDraws = 0;
  void OnInitialUpdate() override {
    ++m_nInitial;
    CView::OnInitialUpdate();
  }
  void OnUpdate(ui::CView*, ui::LPARAM lHint, ui::CObject* pHint) override {
    // Stores whether there was a hint object rather than its pointer, which need not stay valid.
    m_updates.emplace_back(lHint, pHint ? "object" : "");
  }
  void OnDraw(ui::CDC* pDC) override {
    // Counts a draw only when there is a painter to draw with.
    if (pDC && pDC->GetPainter()) ++m_nDraws;
  }
  ~CTestView() override { g_calls.push_back("view deleted"); }

 protected:
  void OnView() { g_calls.push_back("view"); }
  const ui::CommandMap* GetCommandMap() const override {
    static const ui::CommandMap map{&CView::ThisCommandMap(), {ui::MapCommand(kViewCommand, &CTestView::OnView)}};
    return &map;
  }
};

class CTestFrame : public ui::CFrameWnd {
 public:
  ~CTestFrame() override { g_calls.push_back("frame deleted"); }

 protected:
  void OnFrame() { g_calls.push_back("frame"); }
  void OnShared() { g_calls.push_back("frame shared"); }
  const ui::CommandMap* GetCommandMap() const override {
    static const ui::CommandMap map{&CFrameWnd::ThisCommandMap(),
                                    {ui::MapCommand(kFrameCommand, &CTestFrame::OnFrame),
                                     ui::MapCommand(kSharedCommand, &CTestFrame::OnShared)}};
    return &map;
  }
};

class CTestApp : public ui::CWinApp {
 protected:
  void OnApp() { g_calls.push_back("app"); }
  const ui::CommandMap* GetCommandMap() const override {
    static const ui::CommandMap map{&CWinApp::ThisCommandMap(), {ui::MapCommand(kAppCommand, &CTestApp::OnApp)}};
    return &map;
  }
};

// The template creates its objects through these records, so the test classes are made without the
// template knowing them.
constexpr ui::CRuntimeClass kDocClass = ui::MakeRuntimeClass<CTestDoc>("CTestDoc");
constexpr ui::CRuntimeClass kFrameClass = ui::MakeRuntimeClass<CTestFrame>("CTestFrame");
constexpr ui::CRuntimeClass kViewClass = ui::MakeRuntimeClass<CTestView>("CTestView");

class DocViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    ui::AddStringResource(kResource, "Doc View Frame");
    ui::AddMenuResource(kResource, {{"&File", {{"&One", kViewCommand}, {"", 0}, {"E&xit", ui::ID_APP_EXIT}}}});
    m_pTemplate = new ui::CSingleDocTemplate(kResource, &kDocClass, &kFrameClass, &kViewClass);
    m_app.AddDocTemplate(m_pTemplate);
  }
  // Valid only while a document exists: front() of the empty list after a close would be
  // undefined.
  CTestDoc* Doc() { return static_cast<CTestDoc*>(m_pTemplate->GetDocuments().front()); }
  // Null before the first OnFileNew and after the main window has closed, so tests check it before
  // going on.
  ui::CFrameWnd* Frame() { return static_cast<ui::CFrameWnd*>(m_app.m_pMainWnd); }
  CTestView* View() { return static_cast<CTestView*>(Frame()->GetActiveView()); }

  // Declared before m_app, so the folders are in place before the application is constructed and
  // go away after it is destroyed.
  kernel::testing::ScopedConfigFolders m_folders;
  CTestApp m_app;
  ui::CSingleDocTemplate* m_pTemplate = nullptr;
};

TEST_F(DocViewTest, TheRecentFileListOutlivesTheApplicationAndIsReadFromItsOwnSection) {
  m_app.LoadStdProfileSettings(3);
  // With room for three, the fourth path pushes out the oldest: /a.log drops off and the rest
  // stand newest first.
  for (const char* path : {"/a.log", "/b.log", "/c.log", "/d.log"}) m_app.AddToRecentFileList(path);
  EXPECT_EQ(m_app.ExitInstance(), 0);
  // Reads back what ExitInstance stored, which shows that the list went through the profile.
  m_app.LoadStdProfileSettings(3);
  EXPECT_EQ(m_app.GetRecentFiles(), (std::vector<std::string>{"/d.log", "/c.log", "/b.log"}));

  // Written by hand: another section first, a comment, keys out of order, any letter case.
  const auto files = std::filesystem::directory_iterator(m_folders.ConfigFolder());
  // Searched by extension, so the test does not depend on the profile's name.
  const auto profile = std::find_if(std::filesystem::begin(files), std::filesystem::end(files),
                                    [](const auto& entry) { return entry.path().extension() == ".ini"; });
  ASSERT_NE(profile, std::filesystem::end(files));
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // read. The key numbers decide the order: FILE1 gives /first although file2 stands above it. The
  // File1 of [Other] and the commented File3 must not appear.
  std::ofstream(profile->path()) << "[Other]\nFile1=/other\n[recent file list]\n; File3=/no\nfile2=/second\n"
                                    "FILE1 = /first\n";
  m_app.LoadStdProfileSettings(3);
  EXPECT_EQ(m_app.GetRecentFiles(), (std::vector<std::string>{"/first", "/second"}));
}

TEST_F(DocViewTest, NewCreatesDocumentFrameAndViewByTheirRecords) {
  m_app.OnFileNew();
  ASSERT_NE(Frame(), nullptr);
  EXPECT_EQ(ui::GetMainWindow(), Frame());
  ASSERT_NE(View(), nullptr);
  EXPECT_EQ(Frame()->GetActiveDocument(), Doc());
  EXPECT_EQ(View()->GetDocument(), Doc());
  EXPECT_EQ(View()->GetParentFrame(), Frame());
  EXPECT_EQ(Doc()->GetTitle(), "Untitled");
  // The document's title comes first, then the frame's string resource.
  EXPECT_EQ(Frame()->GetWindowText(), "Untitled - Doc View Frame");
  EXPECT_TRUE(user::FindWindow("Untitled - Doc View Frame"));
  EXPECT_TRUE(Frame()->IsWindowVisible());
  EXPECT_EQ(View()->m_nInitial, 1);
  // The one update comes from the base's OnInitialUpdate, with hint 0 and no object.
  ASSERT_EQ(View()->m_updates.size(), 1u);
  EXPECT_EQ(View()->m_updates[0].first, 0);
  ASSERT_EQ(Frame()->GetMenuBar()->actions().size(), 1);

  // The view fills the client area, and its paint reaches OnDraw.
  ui::CRect client, view;
  Frame()->GetClientRect(&client);
  View()->GetClientRect(&view);
  EXPECT_EQ(client, view);
  // Renders the widget at once, without waiting for the event loop to deliver a paint.
  View()->GetWidget()->grab();
  EXPECT_GT(View()->m_nDraws, 0);

  // A second New keeps the document, frame and view and runs the first update again.
  auto* pView = View();
  m_app.OnFileNew();
  EXPECT_EQ(View(), pView);
  EXPECT_EQ(Doc()->m_nNew, 2);
  EXPECT_EQ(pView->m_nInitial, 2);

  Doc()->UpdateAllViews(nullptr, -1, Doc());
  Doc()->UpdateAllViews(pView, 5, nullptr);  // the sender is skipped
  // Two entries come from the two first updates and one from the call with hint -1; the call with
  // hint 5 adds none, as its only possible receiver is the sender.
  ASSERT_EQ(pView->m_updates.size(), 3u);
  EXPECT_EQ(pView->m_updates[2], (std::pair<ui::LPARAM, std::string>(-1, "object")));

  Frame()->SendMessage(ui::WM_CLOSE);
  // The document goes last, after the view and frame that refer to it.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"view deleted", "frame deleted", "doc deleted"}));
  EXPECT_EQ(m_app.m_pMainWnd, nullptr);
  EXPECT_EQ(ui::GetMainWindow(), nullptr);
  // The loop returns only when told to quit, so this also shows that closing the main window ends
  // it; otherwise the test would hang.
  EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(DocViewTest, CommandsRouteThroughViewDocumentFrameAndApplication) {
  m_app.OnFileNew();
  ASSERT_NE(Frame(), nullptr);
  for (std::uint32_t nID : {kViewCommand, kDocCommand, kFrameCommand, kAppCommand, kSharedCommand})
    Frame()->SendMessage(ui::WM_COMMAND, nID, 0);
  // "doc shared" without "frame shared" shows that the document is asked before the frame and that
  // the first handler ends the search.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"view", "doc", "frame", "app", "doc shared"}));
  // No class here maps this command, so the whole route reports it as unhandled.
  EXPECT_FALSE(Frame()->OnCmdMsg(ui::ID_FILE_PRINT));

  // A menu item posts its command; the loop delivers it.
  g_calls.clear();
  Frame()->GetMenuBar()->actions().front()->menu()->actions().front()->trigger();
  // Still empty because trigger() has merely queued the command.
  EXPECT_TRUE(g_calls.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"view"}));

  // File Exit closes the main window; the document may refuse.
  Doc()->m_bMayClose = false;
  Frame()->SendMessage(ui::WM_COMMAND, ui::ID_APP_EXIT, 0);
  // SendMessage returns after the close was handled, so a window that is still there proves the
  // refusal.
  ASSERT_NE(Frame(), nullptr);
  EXPECT_TRUE(Frame()->IsWindow());
  Doc()->m_bMayClose = true;
  Frame()->SendMessage(ui::WM_COMMAND, ui::ID_APP_EXIT, 0);
  EXPECT_EQ(m_app.m_pMainWnd, nullptr);
  EXPECT_EQ(QApplication::exec(), 0);
}

class CRefusingFrame : public ui::CFrameWnd {
 protected:
  // Returning -1 refuses the creation, so LoadFrame fails and the template deletes the frame and
  // the new document.
  int OnCreate(ui::CREATESTRUCT*) { return -1; }
  const ui::MessageMap* GetMessageMap() const override {
    static const ui::MessageMap map{&CFrameWnd::ThisMessageMap(), {ui::MapCreate(&CRefusingFrame::OnCreate)}};
    return &map;
  }
};
constexpr ui::CRuntimeClass kRefusingFrameClass = ui::MakeRuntimeClass<CRefusingFrame>("CRefusingFrame");

// Mode 0 refuses to start, mode 1 uses the frame that cannot be created, and mode 2 starts
// normally and closes itself.
class CStartApp : public ui::CWinApp {
 public:
  explicit CStartApp(int nMode) : m_nMode(nMode) {}
  bool InitInstance() override {
    if (m_nMode == 0) return false;
    AddDocTemplate(new ui::CSingleDocTemplate(kResource, &kDocClass, m_nMode == 1 ? &kRefusingFrameClass : &kFrameClass,
                                              &kViewClass));
    OnFileNew();
    // Posted rather than sent, so that the close arrives once the loop runs. In mode 1 there is no
    // main window and nothing is posted.
    if (m_pMainWnd) m_pMainWnd->PostMessage(ui::WM_CLOSE);
    return true;
  }

 private:
  int m_nMode;
};

// The platform's start-up and its exit codes: 255 when InitInstance refuses, 1 with the
// message when the frame cannot be made, 0 after a normal close.
TEST(AppStartup, ExitCodes) {
  const kernel::testing::ScopedConfigFolders folders;
  ui::AddStringResource(kResource, "Start Frame");
  char name[] = "orsap_ui_test";
  // Ends with a null pointer as the arguments of main do; the name is an array because argv takes
  // writable characters.
  char* argv[] = {name, nullptr};
  {
    // The block destroys this application before the next one is made.
    CStartApp app(0);
    EXPECT_EQ(ui::RunApplication(1, argv), 255);
  }
  {
    CStartApp app(1);
    ::testing::internal::CaptureStderr();
    // InitInstance returns true in this mode too, so the 1 comes from the missing main window and
    // not from a refusal, which would give 255.
    EXPECT_EQ(ui::RunApplication(1, argv), 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to create empty document."), std::string::npos);
    EXPECT_EQ(ui::GetMainWindow(), nullptr);
  }
  {
    CStartApp app(2);
    EXPECT_EQ(ui::RunApplication(1, argv), 0);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
  }
}

}  // namespace
