// The real orsap-server under a real X server (Xvfb), driven by the keyboard as a person drives
// it: Ctrl+S saves the window's lines to a typed path, and Window, Set Font with a typed family
// stores the font in the registry. Skipped where Xvfb or xdotool is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "channel/testing/server_process.h"

namespace fs = std::filesystem;
using testing_support::WaitFor;

namespace {

// What a command printed on standard output; its standard error is discarded.
std::string Output(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
  }
  return text;
}

bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first window whose title is exactly the one given, or "".
std::string FindWindow(const std::string& title) {
  std::istringstream ids(Output("xdotool search --onlyvisible --name " + Quoted("^" + title + "$")));
  std::string id;
  std::getline(ids, id);
  return id;
}

// Gives the window the keyboard focus, as a person's click would.
bool Focus(const std::string& window) {
  return Succeeds("xdotool windowactivate --sync " + window) || Succeeds("xdotool windowfocus --sync " + window);
}

class SaveAndFontEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Succeeds("command -v Xvfb") || !Succeeds("command -v xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    std::string pattern = (fs::temp_directory_path() / "orsap-xvfb-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    fs::create_directories(m_root / "run");
    fs::permissions(m_root / "run", fs::perms::owner_all);
    fs::create_directories(m_root / "config" / "ormel");
    fs::create_directories(m_root / "system");
    std::ofstream(m_root / "config" / "ormel" / "ipx.ini") << "[IPX]\nPort=" << testing_support::FreeUdpPort() << "\n";
    std::ofstream(m_root / "config" / "ormel" / "ORSAP.INI") << "[CLIENT]\nQUERYTIMEOUT=0\n";
    ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (m_root / "system").c_str(), 1);
    ASSERT_TRUE(StartXServer());
    ::setenv("DISPLAY", m_strDisplay.c_str(), 1);
  }

  void TearDown() override {
    for (const pid_t pid : {m_server, m_xserver}) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    std::error_code ec;
    if (!m_root.empty()) fs::remove_all(m_root, ec);
  }

  // Xvfb on a display number it picks itself, which it writes to the descriptor given.
  bool StartXServer() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    m_xserver = ::fork();
    if (m_xserver == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 1000};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char c;
      if (::read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty() || number.back() != '\n') return false;
    m_strDisplay = ":" + number.substr(0, number.size() - 1);
    return true;
  }

  bool StartServer() {
    m_server = ::fork();
    if (m_server == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::execl(ORSAP_SERVER_PATH, ORSAP_SERVER_PATH, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return WaitFor([this] { return !(m_window = FindWindow(kTitle)).empty(); });
  }

  std::optional<int> WaitForExit() {
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(m_server, &status, WNOHANG) == m_server; })) return std::nullopt;
    m_server = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Keys typed into the main window, with the gap of a person's typing between them.
  bool Keys(const std::string& keys) { return Focus(m_window) && Succeeds("xdotool key --delay 100 " + keys); }

  static constexpr const char* kTitle = "ORMEL Service Advertising Protocol Server";
  fs::path m_root;
  std::string m_strDisplay;
  pid_t m_xserver = -1;
  pid_t m_server = -1;
  std::string m_window;
};

TEST_F(SaveAndFontEndToEndTest, CtrlSSavesTheLinesAndSetFontStoresTheFamily) {
  ASSERT_TRUE(StartServer());
  // A registered service's lines stand in the window.
  ASSERT_TRUE(Succeeds(std::string(ORSAP_CLIENT_PATH) + " register advertise E2E-SAVE"));

  ASSERT_TRUE(Keys("ctrl+s"));
  std::string dialog;
  ASSERT_TRUE(WaitFor([&] { return !(dialog = FindWindow("File Save As")).empty(); }));
  const fs::path saved = m_root / "saved log.txt";
  ASSERT_TRUE(Focus(dialog));
  ASSERT_TRUE(Succeeds("xdotool type --delay 20 " + Quoted(saved.string())));
  ASSERT_TRUE(Succeeds("xdotool key Return"));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(saved) && FindWindow("File Save As").empty(); }));

  const std::string text = ReadFile(saved);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  bool bRegistered = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    // Each line is the date, a space, the time, two spaces and the text.
    EXPECT_NE(line.find("  [SAP] "), std::string::npos) << line;
    bRegistered = bRegistered || line.ends_with("  [SAP] Register Advertise:E2E-SAVE");
  }
  EXPECT_TRUE(bRegistered) << text;

  ASSERT_TRUE(Keys("alt+w s"));
  std::string fontDialog;
  ASSERT_TRUE(WaitFor([&] { return !(fontDialog = FindWindow("Select Font")).empty(); }));
  ASSERT_TRUE(Focus(fontDialog));
  ASSERT_TRUE(Succeeds("xdotool type --delay 20 'DejaVu Serif'"));
  ASSERT_TRUE(Succeeds("xdotool key Return"));
  const fs::path registry = m_root / "config" / "ormel" / "user.reg";
  EXPECT_TRUE(WaitFor([&] { return ReadFile(registry).find("\"LogFont\"=\"DejaVu Serif\"") != std::string::npos; }))
      << ReadFile(registry);

  ASSERT_TRUE(Keys("alt+f x"));
  EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
