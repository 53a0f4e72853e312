// Saving the log and choosing its font, through the commands as the user gives them, with the
// dialogs driven from the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QFontDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/log_doc.h"
#include "log/log_settings.h"
#include "log/log_view.h"
#include "log/output_message.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/resources.h"
#include "settings/reg_settings.h"
#include "testing/qt_test_support.h"
#include "testing/test_dialogs.h"
#include "testing/test_folders.h"

namespace fs = std::filesystem;
using ui::testing::WhenModal;

namespace {

// An application object that keeps what reaches its message output.
class CTestApp : public ui::CWinApp, public CMessageOutput {
 public:
  CTestApp() : ui::CWinApp("Log Save Test") {}
  void OutputMessage(const char* pszFormat, va_list args, int nKind, int nLevel, int nMask, int nNumber) override {
    char szText[256];
    // Longer messages are cut to 255 characters; the text ends in a zero byte either way.
    std::vsnprintf(szText, sizeof szText, pszFormat, args);
    m_messages.push_back(szText);
    m_nOthers += nKind + nLevel + nMask + nNumber;
  }
  std::vector<std::string> m_messages;
  // Sum of the four numbers over the messages received; it stays 0 while each of them comes as 0.
  int m_nOthers = 0;
};

// Names three inherited members as public, so that the tests can switch the timestamps and read
// the list and the font. It adds no state, and the template creates it as the view through
// kProbeClass.
class CProbeLog : public CMyLog {
 public:
  using CLogView::m_bTimestamps;
  using CLogView::m_font;
  using CLogView::m_listBox;
};

class CSaveFrame : public ui::CFrameWnd {};

// The number under which SetUp registers the title string and which it hands to the document
// template.
constexpr std::uint32_t kResource = 2;
const ui::CRuntimeClass kFrameClass = ui::MakeRuntimeClass<CSaveFrame>("CSaveFrame");
const ui::CRuntimeClass kProbeClass = ui::MakeRuntimeClass<CProbeLog>("CProbeSaveLog");

using ui::testing::PumpUntil;

// Standard error, caught while the object lives: where the offscreen message box writes.
class CaptureStderr {
 public:
  // Works on descriptor 2 and not on the stream alone, so it also catches what is written past
  // stdio. The flush first sends text that is already buffered to the old target.
  CaptureStderr() {
    std::fflush(stderr);
    m_saved = ::dup(2);
    m_file = std::tmpfile();
    ::dup2(::fileno(m_file), 2);
  }
  // Puts standard error back when a failed ASSERT leaves the test before its own Stop.
  ~CaptureStderr() { Stop(); }
  // Ends the capture and returns its text. A negative m_saved marks it as ended, so a second call,
  // such as the destructor's, touches no descriptor and returns the same text.
  std::string Stop() {
    if (m_saved >= 0) {
      // Flushed while descriptor 2 still leads to the temporary file; later, the buffered rest
      // would go to the real standard error.
      std::fflush(stderr);
      ::dup2(m_saved, 2);
      ::close(m_saved);
      m_saved = -1;
      // The writes have moved the shared file position to the end, so reading must start over.
      std::rewind(m_file);
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;) m_text.append(buffer, n);
      std::fclose(m_file);
    }
    return m_text;
  }

 private:
  int m_saved = -1;
  std::FILE* m_file = nullptr;
  std::string m_text;
};

// Gives each test its own settings folders, an application object and a single-document template
// with a real frame and view. SetUp opens the first window through Start, and Restart closes it
// and opens another on the same settings, which is how the tests see what survives a run. Dialogs
// are modal inside Command, so their answers are armed with WhenModal beforehand.
class LogSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::SettleMessageLoop();
    m_dir = m_folders.Root() / "saves";
    fs::create_directories(m_dir);
    ui::AddStringResource(kResource, "Log Save Test");
    m_pTemplate = new ui::CSingleDocTemplate(kResource, &CMyDoc::classCMyDoc, &kFrameClass, &kProbeClass);
    m_app.AddDocTemplate(m_pTemplate);
    Start();
  }
  void TearDown() override {
    // An answer still waiting here means that its dialog never came and the checks inside it never
    // ran, so the test must not pass.
    EXPECT_EQ(ui::testing::CancelWatches(), 0) << "a dialog the test answers never showed";
    DestroyMainWindow();
  }

  // The main window's end posts the end of the message loop, which is taken here so that it
  // cannot end the next dialog's loop instead.
  void DestroyMainWindow() {
    // A test may have closed the window itself, so both the document list and the main window are
    // checked before use.
    if (!m_pTemplate->GetDocuments().empty()) m_pTemplate->GetDocuments().front()->OnCloseDocument();
    if (ui::CWnd* pFrame = m_app.m_pMainWnd) pFrame->DestroyWindow();
    m_app.m_pMainWnd = nullptr;
    ui::testing::SettleMessageLoop();
    // Objects given to deleteLater wait for this event; sending it here deletes them before the
    // next window is made.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Makes the frame and the view as a start of the program does.
  void Start() {
    m_app.OnFileNew();
    ASSERT_NE(m_app.m_pMainWnd, nullptr);
    // Without time stamps a line's text is fixed and can be compared byte for byte. Each start
    // makes a new view, so this is set each time.
    View()->m_bTimestamps = false;
  }
  // The settings folders stay in place, so the new view reads what the test or the old view has
  // stored.
  void Restart() {
    DestroyMainWindow();
    Start();
  }

  ui::CFrameWnd* Frame() { return static_cast<ui::CFrameWnd*>(m_app.m_pMainWnd); }
  CProbeLog* View() { return static_cast<CProbeLog*>(Frame()->GetActiveView()); }
  // Needs an open document: front() on an empty list is undefined.
  CMyDoc* Doc() { return static_cast<CMyDoc*>(m_pTemplate->GetDocuments().front()); }
  void Add(std::initializer_list<const char*> lines) {
    for (const char* line : lines) Doc()->AddLine(line);
  }
  // Returns after the dialogs that the command shows have ended, so their answers must be armed
  // before the call.
  void Command(std::uint32_t nID) { Frame()->OnCmdMsg(nID); }

  // The next Save As dialog gets the path typed and Enter, and says what it proposed.
  void AnswerSaveAs(const std::string& path, QString* pProposed = nullptr) {
    // Captured by value, because this runs after AnswerSaveAs has returned. What pProposed points
    // to must live until the command is through.
    WhenModal<QFileDialog>([=](QFileDialog* pDialog) {
      auto* pEdit = pDialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(pEdit, nullptr);
      EXPECT_EQ(pDialog->windowTitle(), "File Save As");
      // Joins the dialog's folder and the name; a name that is already an absolute path stays as
      // it is. It is read before the new path replaces it.
      if (pProposed) *pProposed = pDialog->directory().absoluteFilePath(pEdit->text());
      // The user's focus is in the name box, where the path is pasted.
      pDialog->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(pDialog));
      pEdit->setFocus();
      pEdit->setText(QFile::decodeName(QByteArray::fromStdString(path)));
      QTest::keyClick(pEdit, Qt::Key_Return);
    });
  }
  // Gives the command; a file dialog that it shows fails the test and is cancelled.
  void CommandAskingNothing(std::uint32_t nID) {
    QTimer* pWatch = WhenModal<QFileDialog>([](QFileDialog* pDialog) {
      ADD_FAILURE() << "the command asked for a name";
      pDialog->reject();
    });
    Command(nID);
    // Ends the watch when no dialog came; left running, it would reject a file dialog that a later
    // step expects.
    delete pWatch;
  }
  // Reads in binary, so the CR LF pairs arrive unchanged. A file that cannot be opened also gives
  // "", so an empty result does not show that the file exists.
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declared before m_app, so the folders are there before the application object is made and go
  // only after it.
  kernel::testing::ScopedConfigFolders m_folders;
  CTestApp m_app;
  ui::CSingleDocTemplate* m_pTemplate = nullptr;
  fs::path m_dir;
};

TEST_F(LogSaveTest, SaveAsWritesTheLinesByteForByte) {
  const fs::path empty = m_dir / "empty.log";
  AnswerSaveAs(empty.string());
  Command(ui::ID_FILE_SAVE_AS);
  ASSERT_TRUE(fs::exists(empty));
  // A log without lines gives a file of no bytes, not one with an empty line.
  EXPECT_EQ(fs::file_size(empty), 0u);

  Add({"a", "b"});
  const fs::path two = m_dir / "two.log";
  AnswerSaveAs(two.string());
  Command(ui::ID_FILE_SAVE_AS);
  // CR LF ends each line, the last one included.
  EXPECT_EQ(Read(two), "a\r\nb\r\n");

  Add({"col\tumn"});
  // The path of the last Save As is used without a dialog, and the file then holds all three
  // lines.
  Command(ui::ID_FILE_SAVE);
  EXPECT_EQ(Read(two), "a\r\nb\r\ncol\tumn\r\n");
  // Saving changes nothing in the log.
  EXPECT_EQ(View()->m_listBox.GetCount(), 3);
  EXPECT_FALSE(Doc()->IsModified());
}

TEST_F(LogSaveTest, TimestampedLinesAreSavedAsTheListShowsThem) {
  View()->m_bTimestamps = true;
  Add({"[SAP] Sending general query!"});
  std::string shown;
  // The stamp depends on the clock, so the expected text is taken from the list and not written
  // out here.
  View()->m_listBox.GetText(0, shown);
  ASSERT_NE(shown.find("  [SAP] Sending general query!"), std::string::npos);
  const fs::path path = m_dir / "stamped.log";
  AnswerSaveAs(path.string());
  // The document has no path yet, so a plain Save asks for a name too.
  Command(ui::ID_FILE_SAVE);
  EXPECT_EQ(Read(path), shown + "\r\n");
}

TEST_F(LogSaveTest, SaveAfterSaveAsAsksNothingAndKeepsTheTitles) {
  const std::string windowTitle = Frame()->GetWidget()->windowTitle().toStdString();
  QString proposed;
  Add({"first"});
  const fs::path path = m_dir / "kept name.log";
  AnswerSaveAs(path.string(), &proposed);
  Command(ui::ID_FILE_SAVE);
  EXPECT_EQ(fs::path(proposed.toStdString()).filename(), "Untitled");
  EXPECT_EQ(Doc()->GetPathName(), path.string());
  // The title does not follow the file name; the log's settings are stored under this same word.
  EXPECT_EQ(Doc()->GetTitle(), "Untitled");
  EXPECT_EQ(Frame()->GetWidget()->windowTitle().toStdString(), windowTitle);

  Add({"second"});
  CommandAskingNothing(ui::ID_FILE_SAVE);
  EXPECT_EQ(Read(path), "first\r\nsecond\r\n");
  // Save As proposes the path.
  AnswerSaveAs(path.string(), &proposed);
  // The file exists, so the dialog asks before replacing it. Both answers are armed first, since
  // both dialogs open within the one command.
  WhenModal<QMessageBox>([](QMessageBox* pBox) { QTest::keyClick(pBox, Qt::Key_Y); });
  Command(ui::ID_FILE_SAVE_AS);
  EXPECT_EQ(proposed.toStdString(), path.string());
}

TEST_F(LogSaveTest, SaveAsksAgainWhenTheFileWasDeletedOrMadeReadOnly) {
  const fs::path path = m_dir / "log.txt";
  AnswerSaveAs(path.string());
  Command(ui::ID_FILE_SAVE);
  ASSERT_TRUE(fs::exists(path));

  fs::remove(path);
  const fs::path other = m_dir / "other.txt";
  // The path is still set but its file is gone: Save asks for a name and does not make the old
  // file again.
  AnswerSaveAs(other.string());
  Command(ui::ID_FILE_SAVE);
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(path));

  ::chmod(other.c_str(), 0444);
  const fs::path third = m_dir / "third.txt";
  QString proposed;
  AnswerSaveAs(third.string(), &proposed);
  Command(ui::ID_FILE_SAVE);
  // The read-only file's path is still the document's, so the dialog proposes it.
  EXPECT_EQ(proposed.toStdString(), other.string());
  EXPECT_TRUE(fs::exists(third));
  EXPECT_EQ(Doc()->GetPathName(), third.string());
}

TEST_F(LogSaveTest, OpenThenSaveWritesIntoTheOpenedFileAndNewAsksAgain) {
  const fs::path opened = m_dir / "opened.log";
  // The temporary stream closes at the end of the statement, so the content is in the file before
  // it is opened below.
  std::ofstream(opened, std::ios::binary) << "old content\r\n";
  Add({"kept line"});
  ASSERT_NE(m_app.OpenDocumentFile(opened.string().c_str()), nullptr);
  EXPECT_EQ(Doc()->GetPathName(), opened.string());
  EXPECT_EQ(Doc()->GetTitle(), "Untitled");
  // Opening takes over the path only: the list keeps its one line and gains none from the file.
  EXPECT_EQ(View()->m_listBox.GetCount(), 1);
  CommandAskingNothing(ui::ID_FILE_SAVE);
  // The old content is replaced, not added to.
  EXPECT_EQ(Read(opened), "kept line\r\n");

  m_app.OnFileNew();
  // A new document drops the path, and for that the next Save asks again.
  EXPECT_EQ(Doc()->GetPathName(), "");
  bool bAsked = false;
  WhenModal<QFileDialog>([&](QFileDialog* pDialog) {
    bAsked = true;
    pDialog->reject();
  });
  Command(ui::ID_FILE_SAVE);
  EXPECT_TRUE(bAsked);
}

TEST_F(LogSaveTest, ALockedFileFailsWithCause11AndTellsTheUser) {
  const fs::path path = m_dir / "locked.log";
  AnswerSaveAs(path.string());
  Add({"one"});
  Command(ui::ID_FILE_SAVE);
  ASSERT_EQ(Read(path), "one\r\n");

  // A flock belongs to the open file, not to the process, so this second open conflicts with the
  // save even within one process. Opening for reading is enough for an exclusive lock.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Add({"two"});
  CaptureStderr capture;
  CommandAskingNothing(ui::ID_FILE_SAVE);
  const std::string said = capture.Stop();
  ::close(fd);
  EXPECT_EQ(Read(path), "one\r\n");
  // Comparing the whole list also shows that the failure was reported just once.
  ASSERT_EQ(m_app.m_messages, std::vector<std::string>{"ERROR:  Cannot write output file rc = 11"});
  EXPECT_EQ(m_app.m_nOthers, 0);
  // The message box, with the application's name as caption, writes where nobody sees it.
  EXPECT_NE(said.find("Log Save Test: ERROR:  Cannot write output file rc = 11"), std::string::npos) << said;
  // The path and both lines stay, so the same save can be given again once the lock is gone.
  EXPECT_EQ(Doc()->GetPathName(), path.string());
  EXPECT_EQ(View()->m_listBox.GetCount(), 2);
}

TEST_F(LogSaveTest, AFailedSaveAsLeavesTheFileThereAndThePathAsTheyWere) {
  const fs::path there = m_dir / "there.log";
  // 5000 bytes are more than the limit set below, so the old content could not be written back
  // under it: it survives only if it was never cut.
  const std::string old(5000, 'o');
  std::ofstream(there, std::ios::binary) << old;
  // 200 lines of 59 characters and CR LF make 12200 bytes, about three times the limit of 4096.
  for (int i = 0; i < 200; ++i) Add({"a line long enough to pass the file size limit of this test"});
  // A file size limit fails writes as a full disk does.
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write beyond the limit returns an error; by default the signal would
  // end the test program.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered, because a process without privileges could not raise the hard
  // one again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  AnswerSaveAs(there.string());
  // The file is already there, so the question about replacing it needs its answer as well.
  WhenModal<QMessageBox>([](QMessageBox* pBox) { QTest::keyClick(pBox, Qt::Key_Y); });
  CaptureStderr capture;
  Command(ui::ID_FILE_SAVE_AS);
  capture.Stop();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(Read(there), old);
  EXPECT_EQ(m_app.m_messages, std::vector<std::string>{"ERROR:  Cannot write output file rc = 13"});
  EXPECT_EQ(Doc()->GetPathName(), "");
  EXPECT_EQ(Doc()->GetTitle(), "Untitled");
  EXPECT_EQ(View()->m_listBox.GetCount(), 200);
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename());
  // Nothing else is left in the folder, so the failed save leaves no half-written file behind.
  EXPECT_EQ(names, std::vector<fs::path>{"there.log"});
}

TEST_F(LogSaveTest, APathInAFolderThatDoesNotExistFailsWithCause3) {
  CaptureStderr capture;
  // Calls the document directly, past the file dialog. The folder "missing" is never made, so the
  // save has nowhere to write.
  EXPECT_FALSE(Doc()->OnSaveDocument((m_dir / "missing" / "log.txt").string()));
  capture.Stop();
  EXPECT_EQ(m_app.m_messages, std::vector<std::string>{"ERROR:  Cannot write output file rc = 3"});
}

// The font dialog's answer for the next Set Font.
void AnswerFont(const QFont& font) {
  // The font is copied into the answer, which runs only after this function has returned.
  WhenModal<QFontDialog>([font](QFontDialog* pDialog) {
    pDialog->setCurrentFont(font);
    pDialog->accept();
  });
}

// Opens the settings anew at each call and so sees what the view has just written. "<missing>"
// tells a value that was never stored from one stored as "".
std::string Stored(const char* pszValue) {
  const CRegSettings settings(HKEY_CURRENT_USER, nullptr);
  return settings.ReadString("Untitled", pszValue, "<missing>");
}

// The ASSERT leaves only this helper; the calling test goes on with the failure recorded.
void Store(const char* pszValue, const char* pszText) {
  CRegSettings settings(HKEY_CURRENT_USER, nullptr);
  ASSERT_TRUE(settings.WriteString("Untitled", pszValue, pszText));
}

TEST_F(LogSaveTest, AFontChosenIsStoredAndComesBackAtTheNextStart) {
  // The height checked below holds at this resolution only: 10 x 96 / 72 is 13.33, cut to 13 and
  // stored negative.
  ASSERT_EQ(ui::ScreenLogPixelsY(), 96);
  QFont chosen("DejaVu Sans Mono", 10, QFont::Bold, true);
  AnswerFont(chosen);
  Command(ID_LOG_SET_FONT);
  ui::LOGFONT lf;
  ASSERT_TRUE(View()->m_font.GetLogFont(&lf));
  EXPECT_STREQ(lf.lfFaceName, "DejaVu Sans Mono");
  EXPECT_EQ(Stored("LogFont"), "DejaVu Sans Mono");
  EXPECT_EQ(Stored("LogFontSize"), "10");
  EXPECT_EQ(Stored("LogFontWeight"), "700");
  EXPECT_EQ(Stored("LogFontItalic"), "1");

  Restart();
  ASSERT_TRUE(View()->m_font.GetLogFont(&lf));
  EXPECT_STREQ(lf.lfFaceName, "DejaVu Sans Mono");
  EXPECT_EQ(lf.lfHeight, -13);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 1);
  // QFontInfo names the face really used, so this passes only where DejaVu Sans Mono is installed.
  EXPECT_EQ(QFontInfo(View()->m_font.GetQFont()).family(), "DejaVu Sans Mono");
}

TEST_F(LogSaveTest, AStoredFaceThatIsNotInstalledIsKeptAndShownAsTheNearest) {
  Store("LogFont", "Courier New");
  Store("LogFontSize", "10");
  Store("LogFontWeight", "700");
  Store("LogFontItalic", "1");
  Restart();
  ui::LOGFONT lf;
  ASSERT_TRUE(View()->m_font.GetLogFont(&lf));
  EXPECT_STREQ(lf.lfFaceName, "Courier New");
  EXPECT_EQ(lf.lfHeight, -13);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_NE(lf.lfItalic, 0);
  // Which face stands in depends on the machine, so the test asks only that there is one.
  EXPECT_FALSE(QFontInfo(View()->m_font.GetQFont()).family().isEmpty());
  EXPECT_EQ(Stored("LogFont"), "Courier New");

  Store("LogFont", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn");
  Restart();
  ASSERT_TRUE(View()->m_font.GetLogFont(&lf));
  // 40 letters are cut to 31, the 26 capitals and "abcde".
  EXPECT_STREQ(lf.lfFaceName, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");
}

TEST_F(LogSaveTest, ACancelledFontDialogWritesNothingAndKeepsTheFont) {
  ui::LOGFONT before;
  ASSERT_TRUE(View()->m_font.GetLogFont(&before));
  WhenModal<QFontDialog>([](QFontDialog* pDialog) {
    // Another font is selected before Escape, so an unchanged font shows that the cancel was
    // honoured.
    pDialog->setCurrentFont(QFont("DejaVu Serif", 20));
    QTest::keyClick(pDialog, Qt::Key_Escape);
  });
  Command(ID_LOG_SET_FONT);
  ui::LOGFONT after;
  ASSERT_TRUE(View()->m_font.GetLogFont(&after));
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  // Not even defaults are written, neither at the start nor by the cancelled dialog.
  for (const char* value : {"LogFont", "LogFontSize", "LogFontWeight", "LogFontItalic"}) EXPECT_EQ(Stored(value), "<missing>");
}

// Off screen the window's placement is neither restored nor kept: nobody sees it there, and
// the placement of a run on a display stays for the next such run.
TEST_F(LogSaveTest, OffScreenAStoredPlacementChangesNothingAndClosingWritesNone) {
  // 3 is the maximised state and 300 x 200 an unlikely default size, so a restored placement would
  // show in either check below.
  Store("Size", "[0,0,300,200,3]");
  Restart();
  QWidget* pFrame = Frame()->GetWidget();
  EXPECT_FALSE(pFrame->windowState() & Qt::WindowMaximized);
  EXPECT_NE(pFrame->geometry().size(), QSize(300, 200));
  // This closes the window once more, and a close that stored its placement would replace the
  // text.
  Restart();
  EXPECT_EQ(Stored("Size"), "[0,0,300,200,3]");

  Store("Size", "");
  Restart();
  // Closes the window through its own message, not through DestroyMainWindow; the loop's end that
  // this posts is taken by the next line.
  Frame()->SendMessage(ui::WM_CLOSE);
  ui::testing::SettleMessageLoop();
  EXPECT_EQ(m_app.m_pMainWnd, nullptr);
  EXPECT_EQ(Stored("Size"), "");
}

// A Deregister posts a close to the main window; while a dialog of the log is open, the close
// ends the dialog first and then the window.
TEST_F(LogSaveTest, ACloseWhileADialogIsOpenEndsTheDialogFirst) {
  for (const std::uint32_t nID : {ID_LOG_SET_FONT, ui::ID_FILE_SAVE_AS}) {
    SCOPED_TRACE(nID);
    // Posted and not sent, so the close is handled by the dialog's own message loop after this
    // answer has returned.
    const auto post = [this](QWidget*) { Frame()->PostMessage(ui::WM_CLOSE); };
    if (nID == ID_LOG_SET_FONT) {
      WhenModal<QFontDialog>(post);
    } else {
      WhenModal<QFileDialog>(post);
    }
    Command(nID);
    // The dialog has ended with the window still there; the close comes after it.
    EXPECT_NE(m_app.m_pMainWnd, nullptr);
    // The close reaches the main window only when messages are pumped again after the command.
    ASSERT_TRUE(PumpUntil([this] { return m_app.m_pMainWnd == nullptr; }));
    for (const char* value : {"LogFont", "LogFontSize"}) EXPECT_EQ(Stored(value), "<missing>");
    ui::testing::SettleMessageLoop();
    // The next round needs a window again, since this one's was closed.
    Start();
  }
}

}  // namespace
