// The real orsap-server under a real X server, driven by keyboard as a person would: its window
// found by title, a registered service's lines, Help About and OK, Window Clear, File Exit.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "channel/names.h"
#include "settings/reg_settings.h"
#include "testing/child_process.h"
#include "testing/server_process.h"

#ifdef ORSAP_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

// Every wait of this test runs a tool or two per look; a sanitizer build on a loaded machine
// needs a generous bound.
bool WaitFor(const std::function<bool()>& condition) {
  return testing_support::WaitFor(condition, std::chrono::seconds(120));
}

// Runs a program to its end with the environment given; its standard output, or nothing when
// it failed.
std::optional<std::string> RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  interop::ProgramRun run = interop::RunProgram(args, {.envp = env});
  if (run.code != 0) return std::nullopt;
  return std::move(run.out);
}

std::string Which(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Starts a program with the environment given, its output discarded; its pid.
pid_t StartProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return interop::SpawnProgram(args, env, -1, -1);
}

// A station's ear on the IPX segment of the test's folders: it hears every broadcast there.
class SegmentListener {
 public:
  explicit SegmentListener(const std::filesystem::path& ipxIni) {
    std::ifstream file(ipxIni);
    int nPort = 0;
    for (std::string line; std::getline(file, line);)
      if (line.starts_with("Port=")) nPort = std::atoi(line.c_str() + 5);
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(nPort));
    m_bBound = nPort > 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~SegmentListener() { ::close(m_fd); }
  bool Bound() const { return m_bBound; }
  // True once a general query (SAP operation 1) was heard.
  bool HeardGeneralQuery() {
    unsigned char packet[1024];
    for (;;) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return false;
      const ssize_t n = ::recv(m_fd, packet, sizeof packet, 0);
      // The IPX header is 30 bytes; SAP's operation follows, big-endian.
      if (n >= 32 && packet[30] == 0 && packet[31] == 1) return true;
    }
  }

 private:
  int m_fd = -1;
  bool m_bBound = false;
};

// An X server of this test's own. Display numbers start at a place of this process's own, so
// that X servers of tests started together, or of another run on the machine, seldom try the
// same number; a number another server holds makes Xvfb end, and the next is tried.
class XServer {
 public:
  bool Start() {
    const std::string xvfb = Which("Xvfb");
    if (xvfb.empty()) return false;
    const int first = 100 + static_cast<int>(::getpid() % 800);
    for (int display = first; display < first + 32; ++display)
      if (TryDisplay(xvfb, display)) return true;
    return false;
  }
  ~XServer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& Display() const { return m_display; }
  bool Running() {
    if (m_pid <= 0) return false;
    if (::waitpid(m_pid, nullptr, WNOHANG) != m_pid) return true;
    m_pid = -1;
    return false;
  }

 private:
  // Xvfb writes the display's number to descriptor 9 once it takes connections.
  bool TryDisplay(const std::string& xvfb, int display) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const std::string name = ":" + std::to_string(display);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 9);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      ::execl(xvfb.c_str(), xvfb.c_str(), name.c_str(), "-displayfd", "9", "-screen", "0", "1024x768x24",
              "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (pid > 0 && number.empty()) ::waitpid(pid, nullptr, 0);
    if (number.empty()) return false;
    m_pid = pid;
    m_display = ":" + number;
    return true;
  }

  pid_t m_pid = -1;
  std::string m_display;
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_xdotool = Which("xdotool");
    m_import = Which("import");
    if (m_xdotool.empty() || m_import.empty() || Which("Xvfb").empty())
      GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is missing (scripts/deps installs them)";
    ASSERT_TRUE(m_x.Start());
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "PATH", "HOME"})
      if (const char* value = ::getenv(name)) m_env.push_back(std::string(name) + "=" + value);
    m_env.push_back("DISPLAY=" + m_x.Display());
  }
  std::optional<std::string> Tool(std::vector<std::string> args) {
    args.insert(args.begin(), m_xdotool);
    return RunProgram(args, m_env);
  }
  // The id of the window titled exactly so, once it exists; empty when it never came.
  std::string FindWindowId(const std::string& title) {
    std::string id;
    WaitFor([&] {
      const auto out = Tool({"search", "--onlyvisible", "--name", "^" + title + "$"});
      if (out && !out->empty()) id = out->substr(0, out->find('\n'));
      return !id.empty();
    });
    return id;
  }
  bool WindowGone(const std::string& title) {
    return WaitFor([&] {
      const auto out = Tool({"search", "--onlyvisible", "--name", "^" + title + "$"});
      return !out || out->empty();
    });
  }
  void Keys(const std::string& id, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      Tool({"windowfocus", "--sync", id});
      ASSERT_TRUE(Tool({"key", "--clearmodifiers", key})) << key;
    }
  }
  // Dark pixels (text) of the window, left of its scroll bar.
  long TextPixels(const std::string& id) {
    const auto raw = RunProgram({m_import, "-window", id, "-depth", "8", "rgb:-"}, m_env);
    const auto geometry = Tool({"getwindowgeometry", "--shell", id});
    if (!raw || !geometry) return -1;
    const auto field = [&](const char* name) {
      const auto at = geometry->find(name);
      return at == std::string::npos ? 0 : std::atoi(geometry->c_str() + at + std::strlen(name));
    };
    const int w = field("WIDTH=");
    const int h = field("HEIGHT=");
    if (w <= 0 || h <= 0 || raw->size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) return -1;
    long dark = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 4; x < w - 40; ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(raw->data()) +
                        (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
        if (p[0] < 100 && p[1] < 100 && p[2] < 100) ++dark;
      }
    }
    return dark;
  }

  // A server that StartServer started and nothing reaped does not outlive the test.
  void TearDown() override {
    if (m_nServer <= 0) return;
    ::kill(m_nServer, SIGKILL);
    ::waitpid(m_nServer, nullptr, 0);
  }

  // Starts the real server on the test's display in the folders that are current; its pid.
  pid_t StartServer() {
    if (!WaitFor([&] { return Tool({"getdisplaygeometry"}).has_value(); })) {
      ADD_FAILURE() << "the X server on " << m_x.Display() << " takes no connections";
      return -1;
    }
    m_env.clear();
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "PATH", "HOME"})
      if (const char* value = ::getenv(name)) m_env.push_back(std::string(name) + "=" + value);
    m_env.push_back("DISPLAY=" + m_x.Display());
    m_env.push_back("QT_QPA_PLATFORM=xcb");
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = ::getenv(name)) m_env.push_back(std::string(name) + "=" + value);
    // Qt's X platform leaves a D-Bus buffer for the process's end; a leak check of a sanitizer
    // build must not take that for ours.
    const std::string suppressions = std::string(::getenv("XDG_CONFIG_HOME")) + "/lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    m_env.push_back("LSAN_OPTIONS=suppressions=" + suppressions);
    std::vector<char*> envp;
    for (const auto& e : m_env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char path[] = ORSAP_SERVER_PATH;
    char* argv[] = {path, nullptr};
    // The server's standard error is kept for the report of a failure.
    m_strServerErr = std::string(::getenv("XDG_CONFIG_HOME")) + "/server.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int err = ::open(m_strServerErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, STDERR_FILENO);
      ::execve(path, argv, envp.data());
      ::_exit(127);
    }
    m_nServer = pid;
    return pid;
  }
  // Starts the server and gives its window's id once the window shows; empty when it never
  // does. A server that ends before its window shows is started again, twice at most: now and
  // then, on a loaded machine, the X platform of a fresh process fails to connect to a display
  // that takes every other client.
  std::string StartServerWithWindow() {
    for (int nStart = 0; nStart < 3; ++nStart) {
      if (StartServer() <= 0) return {};
      std::string id;
      bool bEnded = false;
      WaitFor([&] {
        if (::waitpid(m_nServer, nullptr, WNOHANG) == m_nServer) {
          m_nServer = -1;
          bEnded = true;
          return true;
        }
        const auto out = Tool({"search", "--onlyvisible", "--name", "^" + std::string(channel::kServerTitle) + "$"});
        if (out && !out->empty()) id = out->substr(0, out->find('\n'));
        return !id.empty();
      });
      if (!bEnded) return id;
      std::fprintf(stderr, "the server ended before its window showed:\n%s", ServerErrors().c_str());
    }
    return {};
  }
  // What the server wrote on standard error so far.
  std::string ServerErrors() {
    std::ifstream file(m_strServerErr);
    std::stringstream text;
    text << file.rdbuf();
    text << "(the X server on " << m_x.Display() << (m_x.Running() ? " still runs" : " has ended") << ")\n";
    return text.str();
  }
  // The window's place and size on screen: x, y, width and height.
  std::array<int, 4> Geometry(const std::string& id) {
    const auto geometry = Tool({"getwindowgeometry", "--shell", id});
    if (!geometry) return {};
    const auto field = [&](const char* name) {
      const auto at = geometry->find(name);
      return at == std::string::npos ? -1 : std::atoi(geometry->c_str() + at + std::strlen(name));
    };
    return {field("X="), field("Y="), field("WIDTH="), field("HEIGHT=")};
  }
  // Types the text into the window, as a person at the keyboard does.
  bool Type(const std::string& id, const std::string& text) {
    Tool({"windowfocus", "--sync", id});
    return Tool({"type", "--delay", "20", text}).has_value();
  }
  // The server's exit code once it has ended; nothing when it does not end in time.
  std::optional<int> WaitForServerExit() {
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(m_nServer, &status, WNOHANG) == m_nServer; })) return std::nullopt;
    m_nServer = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Asks the window to close as a window manager's close button does; false when it cannot.
  bool CloseWindow(const std::string& id) {
#ifdef ORSAP_HAVE_XCB
    xcb_connection_t* pConnection = xcb_connect(m_x.Display().c_str(), nullptr);
    const auto atom = [&](const char* name) {
      xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
          pConnection, xcb_intern_atom(pConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
      const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
      std::free(reply);
      return value;
    };
    bool bSent = false;
    if (!xcb_connection_has_error(pConnection)) {
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = static_cast<xcb_window_t>(std::stoul(id));
      event.type = atom("WM_PROTOCOLS");
      event.data.data32[0] = atom("WM_DELETE_WINDOW");
      event.data.data32[1] = XCB_CURRENT_TIME;
      // Checked, so that the X server has taken the event before the connection goes.
      xcb_generic_error_t* error = xcb_request_check(
          pConnection, xcb_send_event_checked(pConnection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                              reinterpret_cast<const char*>(&event)));
      bSent = error == nullptr;
      std::free(error);
    }
    xcb_disconnect(pConnection);
    return bSent;
#else
    (void)id;
    return false;
#endif
  }

  XServer m_x;
  pid_t m_nServer = -1;
  std::string m_strServerErr;
  std::string m_xdotool;
  std::string m_import;
  std::vector<std::string> m_env;
};

TEST_F(DesktopTest, PersonDrivesTheWindowByKeyboard) {
  testing_support::ServerProcess folders;  // session and configuration folders, a free port
  const std::string id = StartServerWithWindow();
  ASSERT_FALSE(id.empty()) << ServerErrors();
  ASSERT_TRUE(WaitFor([&] { return user::FindWindow(channel::kServerTitle); }));

  // A registered service's lines appear in the list: text beyond the menu bar and the header.
  // Before the first paint the window is dark all over; once painted it is light with a
  // little text (menu bar, header), the same from one look to the next.
  long nEmpty = -1;
  ASSERT_TRUE(WaitFor([&] {
    const long nBefore = nEmpty;
    nEmpty = TextPixels(id);
    return nEmpty > 0 && nEmpty < 20000 && nEmpty == nBefore;
  })) << nEmpty;
  ASSERT_TRUE(RunProgram({ORSAP_CLIENT_PATH, "register", "advertise", "DESKTOP-SERVICE"}, m_env));
  EXPECT_TRUE(WaitFor([&] { return TextPixels(id) > nEmpty + 200; })) << TextPixels(id) << " " << nEmpty;

  // Help, About opens the box; Enter presses its default OK.
  Keys(id, {"alt+h", "a"});
  const std::string about = FindWindowId("About ORMEL SAP Server");
  ASSERT_FALSE(about.empty());
  Keys(about, {"Return"});
  EXPECT_TRUE(WindowGone("About ORMEL SAP Server"));

  // Window, Clear empties the list.
  Keys(id, {"alt+w", "c"});
  EXPECT_TRUE(WaitFor([&] { return TextPixels(id) <= nEmpty; })) << TextPixels(id) << " " << nEmpty;

  // File, Exit ends the program with 0.
  Keys(id, {"alt+f", "x"});
  EXPECT_EQ(WaitForServerExit(), std::optional<int>(0)) << ServerErrors();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

// Ctrl+S asks for a name and saves the window's lines with CR LF; Window, Set Font with a
// family typed in its dialog keeps that family in the registry.
TEST_F(DesktopTest, PersonSavesTheLogAndSetsItsFontByKeyboard) {
  testing_support::ServerProcess folders;  // session and configuration folders, a free port
  const std::string id = StartServerWithWindow();
  ASSERT_FALSE(id.empty()) << ServerErrors();
  ASSERT_TRUE(WaitFor([&] { return user::FindWindow(channel::kServerTitle); }));
  ASSERT_TRUE(RunProgram({ORSAP_CLIENT_PATH, "register", "advertise", "DESKTOP-SAVE"}, m_env));

  Keys(id, {"ctrl+s"});
  const std::string dialog = FindWindowId("File Save As");
  ASSERT_FALSE(dialog.empty());
  const std::filesystem::path saved = std::filesystem::path(::getenv("XDG_CONFIG_HOME")) / "saved log.txt";
  ASSERT_TRUE(Type(dialog, saved.string()));
  Keys(dialog, {"Return"});
  ASSERT_TRUE(WindowGone("File Save As"));
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(saved); }));
  const std::string text = ReadFile(saved);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  bool bRegistered = false;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    // Each line is the date, a space, the time, two spaces and the text.
    EXPECT_NE(line.find("  [SAP] "), std::string::npos) << line;
    bRegistered = bRegistered || line.ends_with("  [SAP] Register Advertise:DESKTOP-SAVE");
    start = end + 2;
  }
  EXPECT_TRUE(bRegistered) << text;

  Keys(id, {"alt+w", "s"});
  const std::string font = FindWindowId("Select Font");
  ASSERT_FALSE(font.empty());
  ASSERT_TRUE(Type(font, "DejaVu Serif"));
  Keys(font, {"Return"});
  const std::filesystem::path registry = std::filesystem::path(::getenv("XDG_CONFIG_HOME")) / "ormel" / "user.reg";
  EXPECT_TRUE(WaitFor([&] { return ReadFile(registry).find("\"LogFont\"=\"DejaVu Serif\"") != std::string::npos; }))
      << ReadFile(registry);

  Keys(id, {"alt+f", "x"});
  EXPECT_EQ(WaitForServerExit(), 0) << ServerErrors();
}

// Keys, a menu command and the window's Close given while a request waits for SAP answers are
// handled as soon as the wait ends, in the order given, with no further input to wake them.
TEST_F(DesktopTest, InputGivenDuringAWaitIsHandledWhenTheWaitEnds) {
  enum class Given { SaveKey, FileExit, Close };
  for (const Given given : {Given::SaveKey, Given::FileExit, Given::Close}) {
    SCOPED_TRACE(static_cast<int>(given));
#ifndef ORSAP_HAVE_XCB
    if (given == Given::Close) continue;
#endif
    // Long enough for the input to arrive well within the wait.
    testing_support::ServerProcess folders(6);
    SegmentListener segment(folders.ConfigFolder() / "ipx.ini");
    ASSERT_TRUE(segment.Bound());
    const std::string id = StartServerWithWindow();
    ASSERT_FALSE(id.empty()) << ServerErrors();
    const pid_t client = StartProgram({ORSAP_CLIENT_PATH, "register", "advertise", "WAITING-SERVICE"}, m_env);
    ASSERT_TRUE(WaitFor([&] { return segment.HeardGeneralQuery(); }));
    if (given == Given::SaveKey) {
      Keys(id, {"ctrl+s"});
    } else if (given == Given::FileExit) {
      Keys(id, {"alt+f", "x"});
    } else {
      ASSERT_TRUE(CloseWindow(id));
    }
    // The input came during the wait: the request is not answered yet.
    ASSERT_EQ(::waitpid(client, nullptr, WNOHANG), 0) << "the wait ended before the input was given";
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return ::waitpid(client, &status, WNOHANG) == client; }));
    // From here on the test gives the window no input and no event until the outcome shows.
    if (given == Given::SaveKey) {
      const std::string dialog = FindWindowId("File Save As");
      ASSERT_FALSE(dialog.empty());
      Keys(dialog, {"Escape"});
      ASSERT_TRUE(WindowGone("File Save As"));
      Keys(id, {"alt+f", "x"});
    }
    EXPECT_EQ(WaitForServerExit(), std::optional<int>(0)) << ServerErrors();
  }
}

// The main window opens where it was closed last, at that size; a stored place that is
// unreadable or on no screen is left alone, and the window opens where it opens the first time.
TEST_F(DesktopTest, TheWindowKeepsItsPlaceAndSizeFromOneRunToTheNext) {
  testing_support::ServerProcess folders;  // session and configuration folders, a free port
  const auto storedSize = [] { return CRegSettings(HKEY_CURRENT_USER, nullptr).ReadString("Untitled", "Size", ""); };
  std::string id = StartServerWithWindow();
  ASSERT_FALSE(id.empty()) << ServerErrors();
  const std::array<int, 4> first = Geometry(id);
  Keys(id, {"alt+f", "x"});
  ASSERT_EQ(WaitForServerExit(), std::optional<int>(0)) << ServerErrors();
  EXPECT_EQ(storedSize(), "[" + std::to_string(first[0]) + "," + std::to_string(first[1]) + "," +
                              std::to_string(first[0] + first[2]) + "," + std::to_string(first[1] + first[3]) + ",1]");

  ASSERT_TRUE(CRegSettings(HKEY_CURRENT_USER, nullptr).WriteString("Untitled", "Size", "[120,90,720,510,1]"));
  id = StartServerWithWindow();
  ASSERT_FALSE(id.empty()) << ServerErrors();
  EXPECT_TRUE(WaitFor([&] { return Geometry(id) == std::array<int, 4>{120, 90, 600, 420}; }))
      << Geometry(id)[0] << "," << Geometry(id)[1] << " " << Geometry(id)[2] << "x" << Geometry(id)[3];
  // Moved and sized by the person, the window is kept so.
  ASSERT_TRUE(Tool({"windowmove", "--sync", id, "200", "150"}));
  ASSERT_TRUE(Tool({"windowsize", "--sync", id, "500", "400"}));
  Keys(id, {"alt+f", "x"});
  ASSERT_EQ(WaitForServerExit(), std::optional<int>(0)) << ServerErrors();
  EXPECT_EQ(storedSize(), "[200,150,700,550,1]");

  for (const char* pszStored : {"[5000,5000,5600,5400,1]", "[-900,-900,-880,-880,1]", "[120,90,720]", "[120,90,720,510,0]"}) {
    SCOPED_TRACE(pszStored);
    ASSERT_TRUE(CRegSettings(HKEY_CURRENT_USER, nullptr).WriteString("Untitled", "Size", pszStored));
    id = StartServerWithWindow();
    ASSERT_FALSE(id.empty()) << ServerErrors();
    EXPECT_EQ(Geometry(id), first);
    Keys(id, {"alt+f", "x"});
    ASSERT_EQ(WaitForServerExit(), std::optional<int>(0)) << ServerErrors();
  }
}

}  // namespace
