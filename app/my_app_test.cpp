// The application in this process (its menus, keys, about box and close) and the real
// orsap-server in processes of its own (exit codes, the single instance, stop signals).

#include "app/my_app.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/resource.h"
#include "channel/names.h"
#include "engine/log_event.h"
#include "engine/sap.h"
#include "platform/kernel/shared_memory.h"
#include "platform/ui/document.h"
#include "platform/ui/frame.h"
#include "platform/ui/list_box.h"
#include "platform/user/message.h"
#include "platform/user/window.h"
#include "testing/qt_test_support.h"
#include "testing/server_process.h"
#include "testing/test_folders.h"

// Qt paints on threads of its own pool, synchronised in ways that ThreadSanitizer cannot see
// (Qt is not built with it), so reports from inside Qt are silenced.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Gui.so\nrace:libQt6Core.so\nrace:libQt6Widgets.so\n";
}

namespace {

const auto* const g_pQt = ::testing::AddGlobalTestEnvironment(new ui::testing::QtEnvironment("orsap_app_test", false));

using ui::testing::PumpUntil;

QDialog* OpenDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
  }
  return nullptr;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_app.InitInstance());
    m_pFrame = dynamic_cast<ui::CFrameWnd*>(m_app.m_pMainWnd);
    ASSERT_NE(m_pFrame, nullptr);
    const auto* list = m_pFrame->GetWidget()->findChild<QAbstractScrollArea*>();
    m_pList = dynamic_cast<ui::CListBox*>(ui::CWnd::FromWidget(list));
    ASSERT_NE(m_pList, nullptr);
  }
  void TearDown() override {
    if (m_app.m_pMainWnd) {
      m_app.m_pMainWnd->SendMessage(ui::WM_COMMAND, ui::ID_APP_EXIT, 0);
      // The loop ends at once on the quit that the close queued.
      EXPECT_EQ(QApplication::exec(), 0);
    }
    EXPECT_EQ(m_app.m_pMainWnd, nullptr);
    m_app.ExitInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void Command(std::uint32_t nID) { m_pFrame->SendMessage(ui::WM_COMMAND, nID, 0); }

  kernel::testing::ScopedConfigFolders m_folders;
  CMyApp m_app;
  ui::CFrameWnd* m_pFrame = nullptr;
  ui::CListBox* m_pList = nullptr;
};

TEST_F(AppTest, MainWindowTitleMenusAndKeys) {
  EXPECT_EQ(m_pFrame->GetWindowText(), channel::kServerTitle);
  EXPECT_TRUE(m_pFrame->IsWindowVisible());
  EXPECT_TRUE(user::FindWindow(channel::kServerTitle));
  EXPECT_EQ(m_app.GetAppName(), channel::kServerTitle);
  EXPECT_FALSE(m_pFrame->GetWidget()->windowIcon().isNull());

  std::vector<std::string> menus;
  for (QAction* popup : m_pFrame->GetMenuBar()->actions()) {
    std::string text = popup->text().toStdString() + ":";
    for (QAction* item : popup->menu()->actions()) text += item->isSeparator() ? "|-" : "|" + item->text().toStdString();
    menus.push_back(text);
  }
  EXPECT_EQ(menus, (std::vector<std::string>{"&File:|&Save\tCtrl+S|Save &As...|-|E&xit", "&Window:|&Set Font|&Clear",
                                             "&Help:|&About ORMEL SAP Server..."}));
  std::vector<std::string> keys;
  for (QAction* key : m_pFrame->GetAcceleratorActions()) keys.push_back(key->shortcut().toString().toStdString());
  EXPECT_EQ(keys, (std::vector<std::string>{"Ctrl+N", "Ctrl+O", "Ctrl+S", "Ctrl+P", "Ctrl+Z", "Alt+Backspace", "Ctrl+X",
                                            "Shift+Del", "Ctrl+C", "Ctrl+Ins", "Ctrl+V", "Shift+Ins", "F6",
                                            "Shift+F6"}));

  // Ctrl+P, the edit keys and F6 have no handler anywhere.
  for (std::uint32_t nID : {ui::ID_FILE_PRINT, ui::ID_EDIT_UNDO, ui::ID_EDIT_CUT, ui::ID_EDIT_COPY, ui::ID_EDIT_PASTE,
                            ui::ID_NEXT_PANE, ui::ID_PREV_PANE})
    EXPECT_FALSE(m_pFrame->OnCmdMsg(nID)) << nID;

  // New (Ctrl+N) keeps the document, the lines and the title.
  LogEvent(0, "a line");
  ASSERT_TRUE(PumpUntil([&] { return m_pList->GetCount() > 0; }));
  const int nLines = m_pList->GetCount();
  ui::CDocument* pDoc = m_pFrame->GetActiveDocument();
  for (QAction* key : m_pFrame->GetAcceleratorActions())
    if (key->shortcut().toString() == "Ctrl+N") key->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(m_pFrame->GetActiveDocument(), pDoc);
  EXPECT_EQ(pDoc->GetTitle(), "Untitled");
  EXPECT_EQ(m_pFrame->GetWindowText(), channel::kServerTitle);
  EXPECT_EQ(m_pList->GetCount(), nLines);

  // Opening a file (Ctrl+O's work once a file is chosen) keeps them too; the document reads
  // nothing from it.
  const std::string path = std::string(::getenv("XDG_CONFIG_HOME")) + "/chosen.log";
  std::ofstream(path) << "not read\n";
  EXPECT_EQ(m_app.OpenDocumentFile(path.c_str()), pDoc);
  EXPECT_EQ(pDoc->GetTitle(), "Untitled");
  EXPECT_EQ(m_pFrame->GetWindowText(), channel::kServerTitle);
  EXPECT_EQ(m_pList->GetCount(), nLines);

  // Window Clear empties the list.
  Command(ID_WINDOW_CLEAR);
  EXPECT_EQ(m_pList->GetCount(), 0);
}

TEST_F(AppTest, AboutBoxShowsTheIconTheNameAndADefaultOk) {
  bool bSeen = false;
  QTimer::singleShot(0, [&] {
    QDialog* pDialog = OpenDialog();
    if (!pDialog) return;
    bSeen = true;
    EXPECT_EQ(pDialog->windowTitle().toStdString(), "About ORMEL SAP Server");
    bool bText = false;
    bool bIcon = false;
    for (QLabel* pLabel : pDialog->findChildren<QLabel*>()) {
      bText = bText || pLabel->text() == "ORMEL Service Advertising Protocol Server Ver. 1.1";
      bIcon = bIcon || !pLabel->pixmap().isNull();
    }
    EXPECT_TRUE(bText);
    EXPECT_TRUE(bIcon);
    // Laid out in dialog units: 274 by 43 across and down, the button at 234,9, 32 by 14.
    const double dx = pDialog->width() / 274.0;
    const double dy = pDialog->height() / 43.0;
    auto buttons = pDialog->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    QPushButton* pOk = buttons.front();
    EXPECT_EQ(pOk->text(), "OK");
    EXPECT_TRUE(pOk->isDefault());
    EXPECT_NEAR(pOk->x(), 234 * dx, 1.0);
    EXPECT_NEAR(pOk->y(), 9 * dy, 1.0);
    EXPECT_NEAR(pOk->width(), 32 * dx, 1.0);
    EXPECT_NEAR(pOk->height(), 14 * dy, 1.0);
    // Owned by the main window, its outer edge at 34,22 from the main window's client area.
    EXPECT_EQ(pDialog->parentWidget(), m_pFrame->GetWidget());
    const QPoint client = m_pFrame->GetClientWidget()->mapToGlobal(QPoint(0, 0));
    EXPECT_NEAR(pDialog->pos().x() - client.x(), 34 * dx, 1.0);
    EXPECT_NEAR(pDialog->pos().y() - client.y(), 22 * dy, 1.0);
    pOk->click();
  });
  Command(ui::ID_APP_ABOUT);  // returns when the box has closed
  EXPECT_TRUE(bSeen);
  EXPECT_EQ(OpenDialog(), nullptr);
  EXPECT_TRUE(m_pFrame->IsWindow());
}

// Requests are served while the about box is open; a Deregister's close ends the box, then
// the program, with exit code 0.
TEST_F(AppTest, DeregisterWhileTheAboutBoxIsOpenEndsTheBoxThenTheProgram) {
  std::atomic<int> result{-1};
  std::atomic<bool> bBoxWasOpen{false};
  std::thread client;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!OpenDialog() || client.joinable()) return;
    bBoxWasOpen = true;
    client = std::thread([&] {
      auto link = user::WindowLink::Find(channel::kServerTitle);
      const std::uint32_t nMessage = user::RegisterWindowMessage(channel::kRequestMessageName);
      result = link ? link->Send(nMessage, channel::kRequestDeregister, 0).value_or(-2) : -3;
    });
  });
  poll.start(5);
  m_pFrame->PostMessage(ui::WM_COMMAND, ui::ID_APP_ABOUT, 0);
  EXPECT_EQ(QApplication::exec(), 0);
  client.join();
  EXPECT_TRUE(bBoxWasOpen);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(OpenDialog(), nullptr);
  EXPECT_EQ(m_app.m_pMainWnd, nullptr);
  EXPECT_FALSE(user::FindWindow(channel::kServerTitle));
}

class TraceOptionsTest : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(TraceOptionsTest, LevelAndMaskKeepTheirLowByte) {
  const kernel::testing::ScopedConfigFolders folders;
  const auto [value, expected] = GetParam();
  const char* dirs = ::getenv("XDG_CONFIG_DIRS");
  const std::string system = std::string(dirs).substr(0, std::string(dirs).find(':'));
  std::filesystem::create_directories(system + "/ormel");
  std::ofstream(system + "/ormel/system.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n"
      << "[HKEY_LOCAL_MACHINE\\Software\\ORMEL\\Tessaly\\CurrentVersion\\Trace Options]\r\n"
      << "\"Level\"=\"" << value << "\"\r\n\"Mask\"=\"" << value << "\"\r\n";
  CTraceApp app;
  app.InitInstance();
  EXPECT_EQ(app.GetTraceLevel(), expected) << value;
  EXPECT_EQ(app.GetTraceMask(), expected) << value;
}

INSTANTIATE_TEST_SUITE_P(Values, TraceOptionsTest,
                         ::testing::Values(std::pair<const char*, int>{"", 0}, std::pair<const char*, int>{"abc", 0},
                                           std::pair<const char*, int>{"7", 7},
                                           std::pair<const char*, int>{"300", 44}));

using testing_support::ServerProcess;
using testing_support::WaitFor;

struct ParseCase {
  std::vector<std::string> args;
  ServerCommand command;
  std::string strUnknown;
};

// A window of the program's title, from any program, means that an instance runs: the server
// ends with 255, says why on standard error, and creates neither the block nor the event.
TEST(ServerProgram, SecondInstanceEndsWith255AndCreatesNothing) {
  ServerProcess server;
  user::WindowEndpoint foreign;
  ASSERT_TRUE(foreign.Publish(channel::kServerTitle, [](std::uint32_t, std::uint32_t, std::int32_t) { return 0; }));
  // Start finds the foreign window at once, so only the exit code tells.
  server.Start();
  EXPECT_EQ(server.WaitForExit(), std::optional<int>(255));
  const auto& lines = server.Log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("another agent already runs"), std::string::npos) << lines[0];
  EXPECT_FALSE(std::filesystem::exists(server.SessionFolder() / ("shm." + std::string(channel::kBlockName))));
  EXPECT_FALSE(std::filesystem::exists(server.SessionFolder() / ("event." + std::string(channel::kEventName))));
}

// Of several agents started at the same instant exactly one runs; the others end with 255.
TEST(ServerProgram, SimultaneousStartsLeaveExactlyOneAgent) {
  ServerProcess server;
  std::vector<pid_t> pids;
  for (int i = 0; i < 4; ++i) pids.push_back(server.StartAnother());
  int nEnded = 0;
  int nRefused = 0;
  ASSERT_TRUE(WaitFor([&] {
    for (pid_t& pid : pids) {
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        ++nEnded;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 255) ++nRefused;
        pid = -1;
      }
    }
    return nEnded == 3 && user::FindWindow(channel::kServerTitle);
  }));
  EXPECT_EQ(nRefused, 3);
  for (pid_t pid : pids) {
    if (pid <= 0) continue;
    int status = 0;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Without its request message the agent would be deaf: it says so and ends with 1.
TEST(ServerProgram, FailedRegistrationOfTheRequestMessageEndsWithOne) {
  ServerProcess server;
  // A folder in place of the session's message table leaves no message to register.
  std::filesystem::create_directories(server.SessionFolder() / "table.messages");
  std::filesystem::permissions(server.SessionFolder(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(server.Start());
  EXPECT_EQ(server.WaitForExit(), std::optional<int>(1));
  const auto& lines = server.Log();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("request message could not be registered"), std::string::npos) << lines[0];
}

// A broken ipx.ini is named on standard error at start, and in the log when the engine fails to
// start on it.
TEST(ServerProgram, SettingsThatCannotBeUsedAreNamedAtStartAndInTheLog) {
  ServerProcess server;
  std::ofstream(server.ConfigFolder() / "ipx.ini") << "[IPX]\nPort=abc\n";
  const std::string line =
      "Settings file " + (server.ConfigFolder() / "ipx.ini").string() + ": Port=abc cannot be used: not a port, 1 to 65535";
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForLine(line));
  auto window = user::WindowLink::Find(channel::kServerTitle);
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->Post(user::RegisterWindowMessage(channel::kRequestMessageName), 0, 3));
  ASSERT_TRUE(server.WaitForLine("[SAP] WSAStartup:rc=10022 ver req=1.1 high=1.1 agree=1.1 IP framesize=546"));
  const auto& lines = server.Log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2);
  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.WaitForExit(), 0);
}

// With no display and no platform named, the agent runs off screen and says so, and its log
// goes to standard error, instead of failing to start.
TEST(ServerProgram, WithoutADisplayTheWindowRunsOffScreen) {
  ServerProcess server;
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) server.Unset(name);
  ASSERT_TRUE(server.Start());
  ASSERT_FALSE(server.Log().empty());
  EXPECT_NE(server.Log()[0].find("no display"), std::string::npos) << server.Log()[0];
  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.WaitForExit(), 0);
}

// A stop signal that arrives while a request waits for SAP answers ends the program at once,
// not after the wait, however long the query time-out is.
// Starts the server and has it resolve a name that nobody answers, the query time-out long:
// when this returns, the server waits for SAP answers.
void StartAWaitForAnswers(ServerProcess& server) {
  ASSERT_TRUE(server.Start());
  kernel::SharedMemory block;
  ASSERT_TRUE(block.Open(channel::kBlockName, channel::kBlockSize));
  std::strcpy(static_cast<SAPRequestBlock*>(block.Data())->server.name, "Nobody");
  auto window = user::WindowLink::Find(channel::kServerTitle);
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->Post(user::RegisterWindowMessage(channel::kRequestMessageName), 0, 3));
  ASSERT_TRUE(server.WaitForLine("[SAP] Sending nearest query!"));
}

TEST(ServerProgram, AStopSignalEndsAWaitForAnswers) {
  ServerProcess server(600);
  ASSERT_NO_FATAL_FAILURE(StartAWaitForAnswers(server));
  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.WaitForExit(), 0);
}

// A session folder deleted while a request waits for SAP answers gets the window's names back
// during the wait, so that a second agent is still refused.
TEST(ServerProgram, ADeletedSessionFolderIsPublishedAgainDuringAWait) {
  ServerProcess server(600);
  ASSERT_NO_FATAL_FAILURE(StartAWaitForAnswers(server));
  // Deleted in place, name by name: the agent may publish again as soon as the first name goes,
  // and the folder is then no longer empty when its own removal comes.
  std::error_code ec;
  std::filesystem::remove_all(server.SessionFolder(), ec);
  EXPECT_TRUE(!ec || ec == std::errc::directory_not_empty) << ec.message();
  EXPECT_TRUE(testing_support::WaitFor([] { return user::FindWindow(channel::kServerTitle); }));
  EXPECT_EQ(server.RunAnother(), std::optional<int>(255));
  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.WaitForExit(), 0);
}

// What a run of the server to its end gave: its exit code, standard output and error.
struct ServerRun {
  int nCode = -1;
  std::string strOut;
  std::string strErr;
};

// Runs the server with the arguments, in this environment less the variables named and with
// the settings given ("NAME=value"), to its end.
ServerRun RunServer(const std::vector<std::string>& args, const std::vector<std::string>& unset,
                    const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool bDrop = false;
    for (const auto& name : unset) bDrop = bDrop || entry.starts_with(name + "=");
    for (const auto& assignment : set) bDrop = bDrop || entry.starts_with(assignment.substr(0, assignment.find('=') + 1));
    if (!bDrop) env.emplace_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvText{ORSAP_SERVER_PATH};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const kernel::testing::TempFolder folder("orsap-run");
  const std::string outPath = (folder.Path() / "out").string();
  const std::string errPath = (folder.Path() / "err").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ServerRun run;
  int status = 0;
  if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return run;
  }
  run.nCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const auto read = [](const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  };
  run.strOut = read(outPath);
  run.strErr = read(errPath);
  return run;
}

// --help prints the usage and ends with 0; an option that neither the agent nor Qt knows is
// named on standard error and ends with 2; Qt's own options and other arguments are taken.
TEST(ServerProgram, HelpAndUnknownOptions) {
  ServerProcess folders;
  for (const char* pszHelp : {"--help", "-h"}) {
    const ServerRun run = RunServer({"-platform", "offscreen", pszHelp}, {}, {});
    EXPECT_EQ(run.nCode, 0) << pszHelp;
    for (const char* pszPart : {"Usage: orsap-server", "--version", "QUERYTIMEOUT", "ipx.ini", "user.reg",
                                "QtProject.conf", "Exit status", "255", "orsap-server(1)"})
      EXPECT_NE(run.strOut.find(pszPart), std::string::npos) << pszHelp << " " << pszPart;
    EXPECT_EQ(run.strErr, "");
  }
  for (const char* pszUnknown : {"--bogus", "-x", "-", "--platformx"}) {
    const ServerRun run = RunServer({"-style", "fusion", pszUnknown}, {}, {});
    EXPECT_EQ(run.nCode, 2) << pszUnknown;
    EXPECT_EQ(run.strErr, std::string("orsap-server: unknown option \"") + pszUnknown +
                              "\"; orsap-server --help lists the options.\n");
  }
  const ParseCase cases[] = {
      {{"-platform", "offscreen"}, ServerCommand::Run, ""},
      {{"--platform=offscreen", "-reverse", "file.txt"}, ServerCommand::Run, ""},
      {{"-qwindowgeometry", "-x", "--sync"}, ServerCommand::Run, ""},  // "-x" is the geometry
      {{"--version"}, ServerCommand::Version, ""},
      {{"-reverse=1"}, ServerCommand::UnknownOption, "-reverse=1"},
      {{"--bogus", "-h"}, ServerCommand::Help, "--bogus"},  // the usage, whatever comes with it
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"orsap-server"};
    for (const auto& a : c.args) argv.push_back(a.c_str());
    const ServerArguments parsed = ParseServerArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(parsed.command, c.command) << c.args.front();
    EXPECT_EQ(parsed.strUnknown, c.strUnknown) << c.args.front();
  }
}

// A display that cannot be opened ends the agent with one sentence naming it and exit code 1.
TEST(ServerProgram, ADisplayThatCannotBeOpenedIsNamedInOneSentence) {
  ServerProcess folders;
  const struct {
    std::vector<std::string> set;
    const char* pszNamed;
  } cases[] = {
      {{"DISPLAY=:64999"}, "the X display \":64999\" (DISPLAY) could not be opened"},
      {{"WAYLAND_DISPLAY=orsap-no-such-wayland"}, "the Wayland display \"orsap-no-such-wayland\" (WAYLAND_DISPLAY)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set.front());
    const ServerRun run = RunServer({}, {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}, c.set);
    EXPECT_EQ(run.nCode, 1);
    EXPECT_TRUE(run.strErr.starts_with(std::string("orsap-server: ") + c.pszNamed)) << run.strErr;
    EXPECT_EQ(std::count(run.strErr.begin(), run.strErr.end(), '\n'), 1) << run.strErr;
    EXPECT_FALSE(std::filesystem::exists(folders.SessionFolder() / ("shm." + std::string(channel::kBlockName))));
  }
}

class StopSignalTest : public ::testing::TestWithParam<int> {};

// A service manager's stop and Ctrl-C close the window as File Exit does: exit code 0.
TEST_P(StopSignalTest, SignalClosesTheWindowAndEndsWithZero) {
  ServerProcess server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Signal(GetParam()));
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_FALSE(user::FindWindow(channel::kServerTitle));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT));

}  // namespace
