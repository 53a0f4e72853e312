/*
 * Builds a small IPv4 LAN from network namespaces, one for the bridge and one for each host, each
 * kept alive by a forked process that only sleeps. Start forks these holders through Spawn, then
 * Configure wires them together by running ip through nsenter. A holder's pid is the way into its
 * namespace, both for that setup and for the programs a test runs in a host later. Stop kills the
 * holders, and Start calls it when forking or wiring fails, so no half-made LAN stays behind.
 */
#include "testing/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace interop {

namespace {

constexpr int kMaxHosts = 200;

std::string ExitText(int status) {
  return status < 0 ? std::string("could not run") : "exit status " + std::to_string(status);
}

}  // namespace

NetnsLan::~NetnsLan() { Stop(); }

std::string NetnsLan::Address(int host) { return "10.77.0." + std::to_string(host + 1); }

std::string NetnsLan::NamespacePath(int host) const {
  return "/proc/" + std::to_string(m_hosts[static_cast<std::size_t>(host)].pid) + "/ns/net";
}

std::vector<std::string> NetnsLan::InHost(int host, const std::vector<std::string>& argv) const {
  std::vector<std::string> full = {m_nsenter, "--net=" + NamespacePath(host), "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

bool NetnsLan::StartIn(int host, const std::vector<std::string>& argv, const Environment& env,
                       const std::filesystem::path& output, ChildProcess& process) const {
  return process.Start(InHost(host, argv), env, output);
}

int NetnsLan::RunIn(int host, const std::vector<std::string>& argv, std::string& output) const {
  return RunInNamespace(m_hosts[static_cast<std::size_t>(host)].pid, argv, output);
}

int NetnsLan::RunInNamespace(pid_t holder, const std::vector<std::string>& argv, std::string& output) const {
  std::vector<std::string> full = {m_nsenter, "--net=/proc/" + std::to_string(holder) + "/ns/net", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  return RunForAllOutput(full, output);
}

// Returns true only after the child has reported through the pipe that its namespace exists, so
// nsenter can use the pid at once. The child sends 0 or the errno of unshare.
bool NetnsLan::Spawn(Holder& holder, std::string& why) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here: the test may have threads.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; the changed parent
    // pid shows that case.
    if (::getppid() != parent) ::_exit(1);
    const int result = ::unshare(CLONE_NEWNET) == 0 ? 0 : errno;
    if (::write(fds[1], &result, sizeof result) < 0) ::_exit(1);
    ::close(fds[1]);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    why = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  // Stored before the result is known, so that Stop also kills and reaps a holder whose unshare
  // failed.
  holder.pid = pid;
  int result = -1;
  ssize_t n = 0;
  do {
    n = ::read(fds[0], &result, sizeof result);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  // The parent's write end is closed, so a holder that dies without writing ends the read with n =
  // 0 instead of blocking it.
  if (n != static_cast<ssize_t>(sizeof result)) {
    why = "the namespace holder ended before it could make its namespace";
    return false;
  }
  if (result != 0) {
    m_bUnavailable = true;
    why = std::string("network namespaces cannot be made here (unshare: ") + std::strerror(result) +
          "; it needs root)";
    return false;
  }
  return true;
}

bool NetnsLan::Start(int hosts, std::string& why) {
  Stop();
  m_bUnavailable = false;
  if (hosts < 1 || hosts > kMaxHosts) {
    why = "a LAN has 1 to " + std::to_string(kMaxHosts) + " hosts";
    return false;
  }
  m_nsenter = FindProgram("nsenter").string();
  m_ip = FindProgram("ip").string();
  if (m_nsenter.empty() || m_ip.empty()) {
    m_bUnavailable = true;
    why = "network namespaces need nsenter (util-linux) and ip (iproute2)";
    return false;
  }
  if (!Spawn(m_switch, why)) {
    Stop();
    return false;
  }
  // New holders have pid -1, which Stop passes over, so it can run when only some of the hosts
  // were spawned.
  m_hosts.resize(static_cast<std::size_t>(hosts));
  for (auto& h : m_hosts) {
    if (!Spawn(h, why)) {
      Stop();
      return false;
    }
  }
  if (!Configure(why)) {
    Stop();
    return false;
  }
  return true;
}

bool NetnsLan::Configure(std::string& why) {
  // Interface names inside the namespaces cannot clash with anything, but carry the pid so that
  // a capture or a log line tells whose they are.
  const std::string tag = std::to_string(::getpid());
  const std::string bridge = "br" + tag;
  std::string output;
  // kernelFeature marks the commands that create a bridge or veth link: their failure makes the
  // LAN unavailable, while a failure of the others is an ordinary error.
  auto run = [&](pid_t where, const std::vector<std::string>& args, bool kernelFeature) {
    std::vector<std::string> argv = {m_ip};
    argv.insert(argv.end(), args.begin(), args.end());
    const int status = RunInNamespace(where, argv, output);
    if (status == 0) return true;
    std::string command;
    for (const auto& a : args) command += " " + a;
    why = "ip" + command + ": " + ExitText(status) + ": " + output;
    m_bUnavailable = m_bUnavailable || kernelFeature;
    return false;
  };
  if (!run(m_switch.pid, {"link", "add", bridge, "type", "bridge"}, true)) return false;
  if (!run(m_switch.pid, {"link", "set", bridge, "up"}, false)) return false;
  for (std::size_t i = 0; i < m_hosts.size(); ++i) {
    // With the largest Linux pid, 4194304, and host 199 this is v4194304h199: 12 characters,
    // within the 15 that an interface name may have.
    const std::string port = "v" + tag + "h" + std::to_string(i);
    const std::string host = std::to_string(m_hosts[i].pid);
    // The peer is created directly in the host's namespace, so the name eth0, the same for every
    // host, cannot clash in the bridge's namespace.
    if (!run(m_switch.pid, {"link", "add", port, "type", "veth", "peer", "name", kInterface, "netns", host}, true)) {
      return false;
    }
    if (!run(m_switch.pid, {"link", "set", port, "master", bridge, "up"}, false)) return false;
    const int h = static_cast<int>(i);
    const std::string cidr = Address(h) + "/24";
    if (!run(m_hosts[i].pid, {"addr", "add", cidr, "broadcast", Broadcast(), "dev", kInterface}, false)) return false;
    if (!run(m_hosts[i].pid, {"link", "set", kInterface, "up"}, false)) return false;
    if (!run(m_hosts[i].pid, {"link", "set", "lo", "up"}, false)) return false;
  }
  return true;
}

void NetnsLan::Stop() {
  auto end = [](Holder& h) {
    // A pid of 0 or -1 would make kill signal a whole group or every process it may, so an unset
    // holder must stop here.
    if (h.pid <= 0) return;
    ::kill(h.pid, SIGKILL);
    while (::waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    h.pid = -1;
  };
  for (auto& h : m_hosts) end(h);
  end(m_switch);
  m_hosts.clear();
}

Environment NetnsLan::PrepareHost(int host, const std::filesystem::path& folder, std::uint16_t port) {
  std::filesystem::create_directories(folder / "config" / "ormel");
  std::filesystem::create_directories(folder / "system");
  std::filesystem::create_directories(folder / "run");
  // create_directories leaves the mode to the umask, while an XDG runtime folder must be open to
  // its owner alone, mode 0700.
  std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
  std::ofstream(folder / "config" / "ormel" / "ipx.ini")
      << "[IPX]\nAddress=" << Address(host) << "\nBroadcast=" << Broadcast() << "\nPort=" << port << "\n";
  return {{"QT_QPA_PLATFORM", "offscreen"},
          {"XDG_RUNTIME_DIR", (folder / "run").string()},
          {"XDG_CONFIG_HOME", (folder / "config").string()},
          {"XDG_CONFIG_DIRS", (folder / "system").string()}};
}

}  // namespace interop
