// Scale of the protocol with real processes: N orsap-server processes, offscreen, each on a host
// of its own on one LAN of network namespaces (one bridge), register one service each, one
// after another as in bench_scale; each registration is waited for until every running agent
// knows every service registered so far. Reports the time until every agent resolves every
// service, the datagrams the agents sent across the bridge, the agents' processor time and
// resident memory; and, in the same run, the in-process simulation of the same N (bench_scale).
// Needs root for the namespaces; says why and skips where they cannot be made.
// Usage: bench_lan [N...] (default 25 50 100; scripts/bench runs 25).

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/netns.h"

namespace {

using interop::NetnsLan;

constexpr std::uint16_t kPort = 10213;  // inside namespaces of the benchmark's own

// One host's agent with folders of its own, and what it has logged so far.
struct Host {
  Host(const NetnsLan& lan, int index, const std::filesystem::path& root) : nIndex(index) {
    folder = root / ("host" + std::to_string(index));
    env = NetnsLan::PrepareHost(index, folder, kPort);
    std::ofstream(folder / "config" / "ormel" / "ORSAP.INI") << "[CLIENT]\nQUERYTIMEOUT=0\n";
    started = lan.StartIn(index, {ORSAP_SERVER_PATH}, env, folder / "agent.log", agent);
  }

  // The servers learnt so far, from the lines logged since the last call.
  std::size_t Learnt() {
    std::ifstream in(folder / "agent.log");
    in.seekg(static_cast<std::streamoff>(nRead));
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written is read again next time
      nRead += line.size() + 1;
      const bool added = line.find("[SAP] InQ, ") != std::string::npos && line.find(" added,") != std::string::npos;
      if (added || line.find(" query rsp,") != std::string::npos) ++nLearnt;
    }
    return nLearnt;
  }

  int Client(const std::vector<std::string>& args, std::string& output) const {
    return interop::RunWithEnvironment(env, ORSAP_CLIENT_PATH, args, output);
  }

  int nIndex;
  std::filesystem::path folder;
  interop::Environment env;
  interop::ChildProcess agent;
  bool started = false;
  std::size_t nRead = 0;
  std::size_t nLearnt = 0;
};

// A field of a /proc file of the agent: the number after the key on its line.
long long ProcField(pid_t pid, const char* file, const std::string& key, int column = 1) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream fields(line.substr(key.size()));
    long long value = -1;
    for (int i = 0; i < column; ++i) fields >> value;
    return value;
  }
  return -1;
}

// UDP datagrams the agent's host has sent: its namespace's own counter.
long long SentDatagrams(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/snmp");
  std::string header, values;
  while (std::getline(in, header) && std::getline(in, values)) {
    if (header.rfind("Udp:", 0) != 0) continue;
    std::istringstream names(header), numbers(values);
    std::string name, number;
    while (names >> name && numbers >> number) {
      if (name == "OutDatagrams") return std::stoll(number);
    }
  }
  return -1;
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The simulation's rows for the same N, from bench_scale run beside this process.
std::vector<std::string> Simulation(int n) {
  std::vector<std::string> rows;
  const std::string command = std::string(BENCH_SCALE_PATH) + " " + std::to_string(n);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return rows;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    if (std::atoi(line) == n) rows.emplace_back(line);
  }
  ::pclose(pipe);
  return rows;
}

struct Result {
  double seconds = 0;
  long long datagrams = 0;
  double cpuSeconds = 0;
  long long rssKiB = 0;
  std::size_t known = 0;
  std::string why;
};

Result Run(int n) {
  Result r;
  NetnsLan lan;
  if (!lan.Start(n, r.why)) {
    if (!lan.Unavailable()) r.why = "the LAN could not be made: " + r.why;
    return r;
  }
  interop::TempFolder root("orsap-bench-lan");
  std::vector<std::unique_ptr<Host>> hosts;
  for (int i = 0; i < n; ++i) {
    hosts.push_back(std::make_unique<Host>(lan, i, root.Path()));
    if (!hosts.back()->started) {
      r.why = "an agent did not start";
      return r;
    }
  }
  // A request finds an agent only once its window is up. Advertising an id that nobody
  // registered reaches the agent and sends nothing.
  for (const auto& h : hosts) {
    std::string out;
    if (!WaitUntil([&] { return h->Client({"advertise", "9"}, out) != 2; }, std::chrono::seconds(120))) {
      r.why = "agent " + std::to_string(h->nIndex) + " did not come up: " + out;
      return r;
    }
  }
  std::vector<long long> sentBefore;
  std::vector<double> cpuBefore;
  for (const auto& h : hosts) {
    sentBefore.push_back(SentDatagrams(h->agent.Pid()));
    cpuBefore.push_back(CpuSeconds(h->agent.Pid()));
  }
  for (int i = 0; i < n; ++i) {
    Host& h = *hosts[static_cast<std::size_t>(i)];
    char node[13];
    std::snprintf(node, sizeof node, "0A4D00%02X8001", i + 1);
    const std::vector<std::string> args = {"register", "advertise", "service-" + std::to_string(i),
                                           "--network", "00000000", "--node", node, "--socket", "8001"};
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    if (h.Client(args, out) != 0) {
      r.why = "agent " + std::to_string(i) + " refused its registration: " + out;
      return r;
    }
    const auto target = static_cast<std::size_t>(i + 1);
    const bool converged = WaitUntil(
        [&] {
          for (int k = 0; k <= i; ++k) {
            if (hosts[static_cast<std::size_t>(k)]->Learnt() < target) return false;
          }
          return true;
        },
        std::chrono::seconds(30));
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!converged) break;  // a datagram was lost: nothing is resent
  }
  // What is still in flight belongs to the run.
  long long total = -1;
  for (;;) {
    long long now = 0;
    for (std::size_t k = 0; k < hosts.size(); ++k) now += SentDatagrams(hosts[k]->agent.Pid()) - sentBefore[k];
    if (now == total) break;
    total = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  r.datagrams = total;
  for (std::size_t k = 0; k < hosts.size(); ++k) {
    r.cpuSeconds += CpuSeconds(hosts[k]->agent.Pid()) - cpuBefore[k];
    r.rssKiB += ProcField(hosts[k]->agent.Pid(), "status", "VmRSS:");
    r.known += hosts[k]->Learnt();
  }
  // Every agent resolves a service of another host through the request channel.
  for (int i = 0; i < n; ++i) {
    std::string out;
    const std::string wanted = "service-" + std::to_string((i + 1) % n);
    if (hosts[static_cast<std::size_t>(i)]->Client({"resolve", wanted}, out) != 0) {
      r.why = "agent " + std::to_string(i) + " did not resolve " + wanted + ": " + out;
    }
  }
  for (auto& h : hosts) h->agent.Stop(SIGTERM);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  // Options meant for the Google Benchmark drivers (scripts/bench passes some) are passed over.
  for (int i = 1; i < argc; ++i) {
    if (std::atoi(argv[i]) > 0) sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) sizes = {25, 50, 100};
  std::printf("%6s %9s %10s %8s %12s %14s %14s\n", "agents", "seconds", "datagrams", "known", "cpu seconds",
              "cpu us/dgram", "KiB per agent");
  for (const int n : sizes) {
    if (n > 200) {
      std::printf("%6d skipped: the LAN has at most 200 hosts\n", n);
      continue;
    }
    const Result r = Run(n);
    if (r.datagrams <= 0) {
      std::printf("%6d skipped: %s\n", n, r.why.c_str());
      std::fflush(stdout);
      continue;
    }
    std::printf("%6d %9.3f %10lld %7.2f%% %12.3f %14.2f %14lld%s%s\n", n, r.seconds, r.datagrams,
                100.0 * static_cast<double>(r.known) / (static_cast<double>(n) * n), r.cpuSeconds,
                1e6 * r.cpuSeconds / static_cast<double>(r.datagrams), r.rssKiB / n, r.why.empty() ? "" : "  ",
                r.why.c_str());
    std::printf("       the in-process simulation of the same N, same run:\n");
    for (const std::string& row : Simulation(n)) std::printf("       %s", row.c_str());
    std::fflush(stdout);
  }
  std::printf("seconds: from the first registration until every agent knows every service, each registration "
              "waited for; datagrams: UDP datagrams the agents sent across the bridge; known: the share of "
              "(agent, service) pairs learnt; the simulation's rows are bench_scale's (its header there). A service "
              "here names its host's address at socket 8001, not its agent's own node, so each agent also passes "
              "every change on to its own service's node: the agents send N(N-1)/2 datagrams more than the "
              "simulation's packets\n");
  return 0;
}
