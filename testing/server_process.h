#pragma once
// Test support: a real orsap-server in a process of its own, in temporary session and
// configuration folders that this object makes and removes. Not thread-safe; one thread.
//
// The constructor points this process's XDG_RUNTIME_DIR, XDG_CONFIG_HOME and XDG_CONFIG_DIRS at
// the folders, so that the client code of the test meets the server, and picks a free UDP port
// for the IPX segment, so that tests running side by side never meet each other.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "channel/names.h"
#include "platform/user/window.h"
#include "testing/child_process.h"
#include "testing/free_port.h"
#include "testing/test_folders.h"
#include "testing/wait.h"

extern char** environ;

namespace testing_support {

class ServerProcess {
 public:
  explicit ServerProcess(int nQueryTimeout = 0) {
    std::filesystem::create_directories(m_root / "run");
    std::filesystem::permissions(m_root / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(m_root / "config" / "ormel");
    std::filesystem::create_directories(m_root / "system");
    std::ofstream(m_root / "config" / "ormel" / "ipx.ini") << "[IPX]\nPort=" << ipx::FreeLoopbackUdpPort() << "\n";
    std::ofstream(m_root / "config" / "ormel" / "ORSAP.INI") << "[CLIENT]\nQUERYTIMEOUT=" << nQueryTimeout << "\n";
    ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (m_root / "system").c_str(), 1);
    // The server's environment is made here, once: between fork and exec the child may call
    // only async-signal-safe functions, and setenv is none.
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).substr(0, 16) != "QT_QPA_PLATFORM=") m_environment.emplace_back(*e);
    }
    m_environment.emplace_back("QT_QPA_PLATFORM=offscreen");
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Leaves the variable out of the environment of the servers started from now on.
  void Unset(std::string_view name) {
    const std::string prefix = std::string(name) + "=";
    std::erase_if(m_environment, [&](const std::string& e) { return e.starts_with(prefix); });
  }
  ~ServerProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_log >= 0) ::close(m_log);
  }

  std::filesystem::path SessionFolder() const { return m_root / "run" / "ormel"; }
  std::filesystem::path ConfigFolder() const { return m_root / "config" / "ormel"; }
  // The running server's process id; -1 when none runs.
  pid_t Pid() const { return m_pid; }

  // Sends the running server a signal; false when none runs.
  bool Signal(int nSignal) const { return m_pid > 0 && ::kill(m_pid, nSignal) == 0; }

  // Starts the server and waits until its window can be found. With bCaptureLog its standard
  // error is kept for Log; otherwise it is discarded.
  bool Start(bool bCaptureLog = true) {
    int fds[2] = {-1, -1};
    if (bCaptureLog && ::pipe2(fds, O_CLOEXEC) != 0) return false;
    m_pid = Spawn(bCaptureLog ? fds[1] : -1);
    if (bCaptureLog) {
      ::close(fds[1]);
      m_log = fds[0];
    }
    if (m_pid <= 0) return false;
    return WaitFor([this] { return user::FindWindow(channel::kServerTitle) || Exited(); }) && !Exited();
  }

  // Runs one more server to its end and gives its exit code.
  std::optional<int> RunAnother() const {
    const pid_t pid = Spawn(-1);
    int status = 0;
    std::optional<int> code;
    if (WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return code;
  }

  // Starts one more server, its standard error discarded, and gives its pid; the caller reaps it.
  pid_t StartAnother() const { return Spawn(-1); }

  // The exit code once the server has ended, waiting for it with a generous bound.
  std::optional<int> WaitForExit() {
    if (!WaitFor([this] { return Exited(); })) return std::nullopt;
    return m_exitCode;
  }

  // The text of a line as the headless log shows it: the date, a space, the time and two
  // spaces come first.
  // A clock without designators leaves the time's own space before the two.
  static std::string TextOf(const std::string& line) {
    auto gap = line.find("  ");
    if (gap == std::string::npos) return line;
    while (gap + 2 < line.size() && line[gap + 2] == ' ') ++gap;
    return line.substr(gap + 2);
  }

  // Everything the server logged so far, as lines, without their timestamps.
  const std::vector<std::string>& Log() {
    char buffer[4096];
    for (;;) {
      pollfd p{m_log, POLLIN, 0};
      if (m_log < 0 || ::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
      const ssize_t n = ::read(m_log, buffer, sizeof buffer);
      if (n <= 0) break;
      m_partial.append(buffer, static_cast<std::size_t>(n));
      for (auto nl = m_partial.find('\n'); nl != std::string::npos; nl = m_partial.find('\n')) {
        m_lines.push_back(TextOf(m_partial.substr(0, nl)));
        m_partial.erase(0, nl + 1);
      }
    }
    return m_lines;
  }

  // The lines logged since the last call of NewLines.
  std::vector<std::string> NewLines() {
    const auto& all = Log();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(m_nSeen), all.end());
    m_nSeen = all.size();
    return fresh;
  }

  bool WaitForLine(const std::string& text) {
    return WaitFor([&] {
      for (const auto& line : Log())
        if (line == text) return true;
      return false;
    });
  }

 private:
  // Forks and runs the server with standard error on the descriptor (-1: discarded).
  pid_t Spawn(int stderrFd) const {
    return interop::SpawnProgram({ORSAP_SERVER_PATH}, m_environment, STDOUT_FILENO, stderrFd);
  }

  bool Exited() {
    if (m_pid <= 0) return m_exitCode.has_value();
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_pid = -1;
    return true;
  }

  const kernel::testing::TempFolder m_folder{"orsap-e2e"};
  const std::filesystem::path m_root = m_folder.Path();
  std::vector<std::string> m_environment;  // the server's, "NAME=value"
  pid_t m_pid = -1;
  int m_log = -1;
  std::optional<int> m_exitCode;
  std::string m_partial;
  std::vector<std::string> m_lines;
  std::size_t m_nSeen = 0;
};

}  // namespace testing_support
