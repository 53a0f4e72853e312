// The whole orsap-server process, with its log window: start-up until the window exists and a
// client request is answered, against a bare Qt program showing an empty window and one
// showing a menu bar and painted text; and general queries answered per second over UDP
// loopback (every answer logs a line), with seven servers known so that each answer is 480
// bytes, against a bare C responder sending answers of the same size, with the agent's peak
// RSS against its RSS at rest. Same run, in alternating rounds (eleven of start-up, nine of
// answers), compared by the medians of the rounds' ratios.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/median.h"
#include "channel/names.h"
#include "platform/kernel/descriptor.h"
#include "platform/kernel/session.h"
#include "platform/user/message.h"
#include "platform/user/window.h"
#include "testing/server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const char* path, int stdoutFd, const char* pszArgument = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (stdoutFd >= 0) ::dup2(stdoutFd, STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::execl(path, path, pszArgument, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Milliseconds from the start of the bare program until it has shown its window.
double BareStartup(const char* pszArgument) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const auto start = Clock::now();
  const pid_t pid = Spawn(BARE_WINDOW_PATH, fds[1], pszArgument);
  ::close(fds[1]);
  char c;
  const bool ok = ::read(fds[0], &c, 1) == 1;
  const auto end = Clock::now();
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return ok ? std::chrono::duration<double, std::milli>(end - start).count() : -1;
}

// Milliseconds from the start of the agent until a client request has been answered.
double ServerStartup() {
  const std::uint32_t nMessage = user::RegisterWindowMessage(channel::kRequestMessageName);
  // The client looks again whenever a name arrives in the session folder, as the window's do
  // when it is published: so the figure holds no wait of the client's own, just as the bare
  // program's says at once that it has painted. A poller that never rests would take the core
  // the agent starts on; one that sleeps between looks would add its sleep.
  const auto folder = kernel::SessionFolder();
  const kernel::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!folder || !watch.IsValid() || ::inotify_add_watch(watch.Get(), folder->c_str(), IN_MOVED_TO | IN_CREATE) < 0)
    return -1;
  const auto start = Clock::now();
  const pid_t pid = Spawn(ORSAP_SERVER_PATH, -1);
  double ms = -1;
  for (;;) {
    if (auto link = user::WindowLink::Find(channel::kServerTitle)) {
      if (link->Send(nMessage, channel::kRequestAdvertise, -1)) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
    }
    if (Clock::now() - start > std::chrono::seconds(30)) break;
    pollfd arrival{watch.Get(), POLLIN, 0};
    ::poll(&arrival, 1, 100);
    alignas(inotify_event) char events[4096];
    while (::read(watch.Get(), events, sizeof events) > 0) {
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return ms;
}

int SharedPort() {
  std::ifstream ini(std::string(::getenv("XDG_CONFIG_HOME")) + "/ormel/ipx.ini");
  std::string line;
  while (std::getline(ini, line))
    if (line.rfind("Port=", 0) == 0) return std::atoi(line.c_str() + 5);
  return 0;
}

int LoopbackSocket(sockaddr_in& self) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  self = {};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof self;
  ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size);
  return fd;
}

// Sends nCount datagrams to the address, keeping at most 32 unanswered, and counts answers;
// answers per second.
double Flood(int fd, const sockaddr_in& to, const unsigned char* query, std::size_t size, int nCount) {
  unsigned char buffer[2048];
  int nSent = 0;
  int nAnswered = 0;
  // Answers to an earlier flood's queries sent again are not this one's.
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
  const auto start = Clock::now();
  while (nAnswered < nCount) {
    while (nSent < nCount && nSent - nAnswered < 32) {
      ::sendto(fd, query, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      ++nSent;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) {
      nSent = nAnswered;  // lost in flight: send them again
      if (Clock::now() - start > std::chrono::seconds(60)) break;
      continue;
    }
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++nAnswered;
  }
  return nAnswered / std::chrono::duration<double>(Clock::now() - start).count();
}

long StatusKb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

}  // namespace

int main() {
  // Both programs run off screen, as the agent does where there is no display.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing_support::ServerProcess folders;
  // The figure is the agent's capacity, not its per-source answer bound: the one querier here
  // may draw out as many answers as the agent can send.
  std::ofstream(folders.ConfigFolder() / "ORSAP.INI") << "[CLIENT]\nQUERYTIMEOUT=0\n[SERVER]\nANSWERRATE=100000000\n";

  // Each round starts the three programs back to back, and its ratios are its own: a start
  // takes milliseconds, and the machine's load changes between rounds more than within one.
  std::vector<double> bare, text, server, vsBare, vsText;
  for (int i = 0; i < 11; ++i) {
    bare.push_back(BareStartup(nullptr));
    text.push_back(BareStartup("--text"));
    server.push_back(ServerStartup());
    vsBare.push_back(server.back() / bare.back());
    vsText.push_back(server.back() / text.back());
  }
  const double bareMs = Median(bare);
  const double textMs = Median(text);
  const double serverMs = Median(server);
  std::printf("start-up: agent %.1f ms until a request is answered, bare Qt window %.1f ms: %.2f times, the median of "
              "the rounds' ratios (goal <= 1.35)\n",
              serverMs, bareMs, Median(vsBare));
  std::printf("start-up: agent %.1f ms until a request is answered, bare Qt text window with a menu bar %.1f ms: "
              "%.2f times, the median of the rounds' ratios (goal <= 1.05)\n",
              serverMs, textMs, Median(vsText));

  // The agent with one registered service answers each general query with one entry.
  if (!folders.Start(false)) {
    std::puts("inbound: the agent did not start");
    return 1;
  }
  // Seven services fill one general response: 30 bytes of IPX header, 2 of operation, 7 x 64.
  for (int i = 0; i < 7; ++i) {
    const std::string strName = "BENCH-SERVICE-" + std::to_string(i);
    const pid_t client = ::fork();
    if (client == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl(ORSAP_CLIENT_PATH, ORSAP_CLIENT_PATH, "register", "advertise", strName.c_str(), "--node", "7F0000010001",
              "--socket", "4000", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::waitpid(client, nullptr, 0);
  }
  pid_t agent = -1;
  for (const auto& entry : std::filesystem::directory_iterator(folders.SessionFolder())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("window.", 0) == 0) agent = std::atoi(name.c_str() + 7);
  }
  const long restKb = StatusKb(agent, "VmRSS:");

  sockaddr_in self{};
  const int fd = LoopbackSocket(self);
  unsigned char query[34] = {0xFF, 0xFF, 0, 34, 0, 4};
  std::memcpy(query + 6 + 4, "\xFF\xFF\xFF\xFF\xFF\xFF", 6);
  query[16] = 0x04;
  query[17] = 0x52;
  std::memcpy(query + 18 + 4, &self.sin_addr.s_addr, 4);
  std::memcpy(query + 18 + 8, &self.sin_port, 2);
  query[28] = 0x40;
  query[29] = 0x00;
  query[31] = 1;  // general query
  query[32] = 0x05;
  query[33] = 0x75;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(0x7FFFFFFF);
  to.sin_port = htons(static_cast<std::uint16_t>(SharedPort()));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  // The bare responder: a C loop that answers each 34-byte query with 480 bytes.
  sockaddr_in echoAddress{};
  const int echoFd = LoopbackSocket(echoAddress);
  const pid_t echo = ::fork();
  if (echo == 0) {
    unsigned char in[2048];
    unsigned char out[480] = {};
    sockaddr_in from{};
    for (;;) {
      socklen_t size = sizeof from;
      if (::recvfrom(echoFd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &size) <= 0) continue;
      ::sendto(echoFd, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  }
  // Checks that the answers have the size the baseline sends.
  ::sendto(fd, query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  unsigned char answer[2048];
  pollfd ready{fd, POLLIN, 0};
  const ssize_t nAnswer = ::poll(&ready, 1, 5000) > 0 ? ::recv(fd, answer, sizeof answer, 0) : -1;
  // The ratio is the median of the rounds' own: a flood lasts a tenth of a second, and the
  // scheduler may place the two programs' threads better or worse for a few rounds in a row.
  std::vector<double> agentRates, rawRates, ratios;
  for (int i = 0; i < 9; ++i) {
    agentRates.push_back(Flood(fd, to, query, sizeof query, 20000));
    rawRates.push_back(Flood(fd, echoAddress, query, sizeof query, 20000));
    ratios.push_back(agentRates.back() / rawRates.back());
  }
  const long peakKb = StatusKb(agent, "VmHWM:");
  const long afterKb = StatusKb(agent, "VmRSS:");
  ::kill(echo, SIGKILL);
  ::waitpid(echo, nullptr, 0);
  const double agentRate = Median(agentRates);
  const double rawRate = Median(rawRates);
  std::printf("inbound: agent %.0f answers/s (answers of %zd bytes), bare C responder %.0f/s (480 bytes): %.2f of "
              "the responder, the median of the rounds' ratios (goal >= 0.85 on 2 cores, >= 0.9 unpinned)\n",
              agentRate, nAnswer, rawRate, Median(ratios));
  std::printf("inbound: agent RSS at rest %ld kB, peak %ld kB, after the flood %ld kB\n", restKb, peakKb, afterKb);
  return 0;
}
