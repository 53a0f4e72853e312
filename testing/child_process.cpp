/*
 * Starts programs for tests and collects how they end. SpawnProgram does the fork and exec for
 * both ways of running: ChildProcess keeps a program going beside the test with its output in a
 * file, while RunProgram reads the output through pipes until the program ends or its time is up.
 * The RunFor functions are short forms of RunProgram. A process id stays valid until waitpid has
 * collected it, so signals are sent before that call.
 */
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
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace interop {

std::filesystem::path FindProgram(const std::string& name) {
  std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  path += ":/usr/sbin:/usr/games";
  std::size_t start = 0;
  while (start <= path.size()) {
    // The last entry has no colon after it; find then gives npos, which min cuts to the length,
    // and the next start lies past the end and stops the loop.
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::filesystem::path candidate = std::filesystem::path(path.substr(start, end - start)) / name;
    // Empty entries, as in "/bin::/usr/bin", are skipped and not taken as the current folder.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

std::vector<std::string> EnvironmentWith(const Environment& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    bool replaced = false;
    // An inherited variable that is also given is left out here, so the program does not see its
    // name twice with different values.
    for (const auto& [key, value] : env) replaced = replaced || key == name;
    if (!replaced) vars.push_back(var);
  }
  for (const auto& [key, value] : env) vars.push_back(key + "=" + value);
  return vars;
}

pid_t SpawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& envp, int outFd, int errFd,
                   bool bEndWithThread) {
  // Built before the fork: the child may call only async-signal-safe functions.
  std::vector<char*> args;
  // The pointers borrow the strings of argv and envp, which outlive the exec; execve does not
  // write through them.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const auto& v : envp) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);
  // The closing null is already counted, so a size below 2 means that argv was empty.
  if (args.size() < 2) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The death signal covers only a parent that ends after prctl. If the parent ended between
    // fork and prctl, getppid no longer gives the pid noted before the fork, and the child leaves
    // by itself.
    if (bEndWithThread) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
    }
    const int null = ::open("/dev/null", O_RDWR);
    // The copies that dup2 makes do not carry close-on-exec, so they survive the exec while
    // callers can open their own descriptors with O_CLOEXEC.
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::dup2(outFd >= 0 ? outFd : null, STDOUT_FILENO);
    ::dup2(errFd >= 0 ? errFd : null, STDERR_FILENO);
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
  }
  // Only a failed fork gives -1. If the exec fails, the caller still gets a pid, and the child
  // ends with status 127.
  return pid;
}

ChildProcess::~ChildProcess() {
  if (m_pid > 0) Stop(SIGKILL);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const Environment& env, const std::filesystem::path& output) {
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return false;
  const pid_t pid = SpawnProgram(argv, EnvironmentWith(env), out, out, true);
  ::close(out);
  if (pid < 0) return false;
  m_pid = pid;
  return true;
}

bool ChildProcess::Running() {
  if (m_pid <= 0) return false;
  int status = 0;
  // A finished child is collected here, so its status is kept for a later Stop and the pid is
  // dropped. The status is waitpid's raw value: exit code 1 is held as 256.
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
  // This covers both a time-out and a missing process descriptor; without it the blocking wait
  // below might not end.
  if (!ended) ::kill(m_pid, SIGKILL);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_status = status;
  m_pid = -1;
  return m_status;
}

ProgramRun RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  ProgramRun run;
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (options.errors == ErrorOutput::Apart && ::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  // A descriptor of -1 makes SpawnProgram send the errors to /dev/null.
  const int errFd = options.errors == ErrorOutput::Apart ? err[1] : options.errors == ErrorOutput::WithOutput ? out[1] : -1;
  const pid_t pid = SpawnProgram(argv, options.envp, out[1], errFd);
  ::close(out[1]);
  // The parent must give up its write ends before reading. While one stayed open, read would never
  // report the end of the output and the loop would run to the time limit.
  if (err[1] >= 0) ::close(err[1]);
  std::thread helper;
  if (options.meanwhile && pid > 0) helper = std::thread(options.meanwhile, pid);
  // Unless errors are kept apart, err[0] is -1, an entry that poll ignores and the loop counts as
  // finished.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&run.out, &run.err};
  const auto deadline = std::chrono::steady_clock::now() + options.bound;
  bool bKilled = false;
  while (pid > 0 && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    // Rounding up keeps the last fraction: 0.4 ms left becomes 1, so the program is not killed
    // before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      bKilled = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe also sets revents; read then returns 0 and the entry is retired below.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  // Pipes are still open here after a time-out or a failed fork.
  for (const pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  if (pid <= 0) return run;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // RunProgram returns only after the helper function has returned too.
  if (helper.joinable()) helper.join();
  // A run cut off by the bound reports code -1 and signal 0, although SIGKILL was sent. Exit
  // status 3 gives 3 and 0; a SIGTERM from elsewhere gives -1 and 15.
  run.code = !bKilled && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = !bKilled && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

int RunForOutput(const std::vector<std::string>& argv, std::string& output) {
  ProgramRun run = RunProgram(argv);
  output = std::move(run.out);
  return run.code;
}

int RunForAllOutput(const std::vector<std::string>& argv, std::string& output) {
  ProgramRun run = RunProgram(argv, {.errors = ErrorOutput::WithOutput});
  output = std::move(run.out);
  return run.code;
}

int RunWithEnvironment(const Environment& env, const std::string& program, const std::vector<std::string>& args,
                       std::string& output) {
  // The variables become arguments of the env program, as in "env A=1 program args", and env looks
  // the program up in PATH itself.
  std::vector<std::string> argv = {FindProgram("env").string()};
  for (const auto& [k, v] : env) argv.push_back(k + "=" + v);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunForOutput(argv, output);
}

}  // namespace interop
