#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace interop {

namespace {

// argv and envp built before the fork, so that the child calls nothing but async-signal-safe
// functions before exec.
struct ExecImage {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

void BuildImage(const std::vector<std::string>& argv, const Environment& env, ExecImage& image) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    bool replaced = false;
    for (const auto& [key, value] : env) replaced = replaced || key == name;
    if (!replaced) vars.push_back(var);
  }
  for (const auto& [key, value] : env) vars.push_back(key + "=" + value);
  image.strings = argv;
  image.strings.insert(image.strings.end(), vars.begin(), vars.end());
  for (std::size_t i = 0; i < image.strings.size(); ++i) {
    (i < argv.size() ? image.argv : image.envp).push_back(image.strings[i].data());
  }
  image.argv.push_back(nullptr);
  image.envp.push_back(nullptr);
}

}  // namespace

std::filesystem::path FindProgram(const std::string& name) {
  std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  path += ":/usr/sbin:/usr/games";
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::filesystem::path candidate = std::filesystem::path(path.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

ChildProcess::~ChildProcess() {
  if (m_pid > 0) Stop(SIGKILL);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const Environment& env, const std::filesystem::path& output) {
  ExecImage image;
  BuildImage(argv, env, image);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return false;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    ::_exit(127);
  }
  ::close(out);
  if (pid < 0) return false;
  m_pid = pid;
  return true;
}

bool ChildProcess::Running() {
  if (m_pid <= 0) return false;
  int status = 0;
  const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
  if (done == 0) return true;
  m_status = status;
  m_pid = -1;
  return false;
}

int ChildProcess::Stop(int signal, std::chrono::milliseconds bound) {
  if (m_pid <= 0) return m_status;
  ::kill(m_pid, signal);
  // A process descriptor turns readable when the process ends: wait for that, not for time.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
  bool ended = false;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    ended = ::poll(&p, 1, static_cast<int>(bound.count())) > 0;
    ::close(pidfd);
  }
  if (!ended) ::kill(m_pid, SIGKILL);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_status = status;
  m_pid = -1;
  return m_status;
}

namespace {

// Standard output, and standard error too or not at all, into output; no input.
int RunCollecting(const std::vector<std::string>& argv, std::string& output, bool bErrorsToo) {
  output.clear();
  ExecImage image;
  BuildImage(argv, {}, image);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::dup2(bErrorsToo || null < 0 ? fds[1] : null, STDERR_FILENO);
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunForOutput(const std::vector<std::string>& argv, std::string& output) {
  return RunCollecting(argv, output, false);
}

int RunForAllOutput(const std::vector<std::string>& argv, std::string& output) {
  return RunCollecting(argv, output, true);
}

}  // namespace interop
