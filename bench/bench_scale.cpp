// Scale of the protocol on the in-process network: N agents register one service each, one
// after another, and each registration is carried until every running agent knows every
// service registered so far and every packet it caused has been read. Waiting for that before
// the next registration makes the packets the protocol sends a function of N alone (every
// change to every known machine), so runs, builds and processor sets can be compared packet
// for packet; the quiet spells of the waits are not counted. Each N runs on two processors
// and then, where the process may use more, on every processor it may use; the cost per packet
// is set against the smallest N of the same run, and the run on every processor against the
// one on two.
// Usage: bench_scale [N...] (default 10 100 200, which CI runs; N = 1000 takes minutes).

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/median.h"
#include "engine/client_ops.h"
#include "engine/engine.h"
#include "platform/ipx/local_network.h"

namespace {

struct Result {
  int n = 0;
  double seconds = 0;        // until the last registration was known everywhere
  double carrySeconds = 0;   // until the last packet was carried
  double cpuSeconds = 0;     // of the whole process meanwhile
  std::size_t packets = 0;
  std::size_t known = 0;     // pairs of an agent and a service it knows, of n * n
};

IPXAddress Machine(int i) {
  IPXAddress a{};
  a.network[3] = 1;
  a.node[0] = 2;
  a.node[3] = static_cast<std::uint8_t>(i >> 16);
  a.node[4] = static_cast<std::uint8_t>(i >> 8);
  a.node[5] = static_cast<std::uint8_t>(i);
  return a;
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Counts what the agents learn from the lines they log, and wakes the main thread when the
// count it waits for is reached.
class Learning {
 public:
  void Line(const char* pszLine) {
    const std::string_view line(pszLine);
    const bool learnt = (line.starts_with("[SAP] InQ, ") && line.find(" added,") != std::string_view::npos) ||
                        line.find(" query rsp,") != std::string_view::npos;
    if (!learnt) return;
    if (m_nLearnt.fetch_add(1, std::memory_order_relaxed) + 1 == m_nTarget.load(std::memory_order_relaxed)) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_cv.notify_all();
    }
  }
  // Waits until the count reaches the target or nothing is carried for a second.
  void WaitFor(std::size_t target, const ipx::LocalNetwork& network) {
    m_nTarget = target;
    std::unique_lock<std::mutex> lock(m_mutex);
    std::size_t carried = network.CarriedCount();
    while (m_nLearnt.load() < target) {
      if (!m_cv.wait_for(lock, std::chrono::seconds(1), [&] { return m_nLearnt.load() >= target; })) {
        if (network.CarriedCount() == carried) return;
        carried = network.CarriedCount();
      }
    }
  }

 private:
  std::atomic<std::size_t> m_nLearnt{0};
  std::atomic<std::size_t> m_nTarget{0};
  std::mutex m_mutex;
  std::condition_variable m_cv;
};

// Whether a thread of the process other than the caller is running or waiting for a processor.
// An agent that took a datagram off its queue and waits for a processor before it sends what
// the datagram causes shows neither a packet nor an unread datagram, only this; with a thousand
// agents on two processors that wait is far longer than any quiet spell.
bool OthersRunnable() {
  const std::string self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream file(task.path() / "stat");
    std::string stat;
    std::getline(file, stat);
    const std::size_t end = stat.rfind(')');
    if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'R') return true;
  }
  return false;
}

std::size_t Known(std::vector<std::unique_ptr<SAPEngine>>& agents, int running) {
  std::size_t known = 0;
  for (int i = 0; i < running; ++i)
    known += agents[static_cast<std::size_t>(i)]->WithInQ([](SAPServerList& inq) { return inq.Count(); });
  return known;
}

Result Run(int n, const std::filesystem::path& profile) {
  ipx::LocalNetwork network;
  network.SetRecording(false);
  // Each machine reads its socket with a processor of its own; here n share two, and a
  // querier drains its socket hundreds of times more slowly than a machine would. Its socket
  // holds what the n answers send back to back, so that the packets stay a function of n alone
  // instead of the run's luck with the burst.
  network.SetQueueBudget(std::max(ipx::Station::kQueueBudget,
                                  static_cast<std::size_t>(n) * kSapOrdinaryAnswer *
                                      (ipx::kHeaderSize + kSapAnswerSize + ipx::Station::kDatagramCharge)));
  Learning learning;
  std::vector<std::unique_ptr<SAPEngine>> agents;
  agents.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const IPXAddress a = Machine(i + 1);
    std::shared_ptr<ipx::Station> station = network.AddStation(a.network, a.node);
    agents.push_back(std::make_unique<SAPEngine>([station] { return station; },
                                                 [&learning](const char* pszLine) { learning.Line(pszLine); }));
    agents.back()->SetProfile(profile.string());
  }
  Result r;
  r.n = n;
  const double cpuStart = CpuSeconds();
  for (int i = 0; i < n; ++i) {
    // An agent starts with its first registration; its thread and sockets are a cost of the
    // agent, not of the packets, and are made before the clock starts.
    StartEngine(*agents[static_cast<std::size_t>(i)]);
    const auto start = std::chrono::steady_clock::now();
    SAPRequestBlock block{};
    PutBE16(block.server.serviceType, kSapServiceType);
    std::snprintf(block.server.name, kSapNameSize, "service-%d", i);
    block.server.address = Machine(i + 1);
    PutBE16(block.server.address.socket, 0x8001);
    PutBE16(block.server.hops, 1);
    Register(*agents[static_cast<std::size_t>(i)], &block, kRegisterAdvertise);
    const auto target = static_cast<std::size_t>(i + 1) * static_cast<std::size_t>(i + 1);
    learning.WaitFor(target, network);
    // The lines are logged just before the servers are linked: the lists have the last word.
    while (Known(agents, i + 1) < target) {
      const std::size_t carried = network.CarriedCount();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (network.CarriedCount() == carried && Known(agents, i + 1) < target) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (network.CarriedCount() == carried) break;  // a datagram was dropped: nothing is resent
      }
    }
    auto lastChange = std::chrono::steady_clock::now();
    r.seconds += std::chrono::duration<double>(lastChange - start).count();
    // The rest of the registration's packets are carried and read, and every agent has done
    // with them, before the next begins, so that no socket still holds a burst when the next
    // broadcast comes and the next registration finds every list as this one left it. The quiet
    // spell that shows it is not counted.
    for (std::size_t carried = network.CarriedCount();;) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      const auto now = std::chrono::steady_clock::now();
      if (network.CarriedCount() != carried || network.UnreadCount() != 0) {
        carried = network.CarriedCount();
        lastChange = now;
      } else if (now - lastChange > std::chrono::milliseconds(2)) {
        if (!OthersRunnable()) break;
        // The agent that waits for a processor gets one before the next look.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // The network's own clock, not these looks a tenth of a millisecond apart: at small N a
    // registration's packets take a few of them.
    r.carrySeconds += std::chrono::duration<double>(std::max(network.LastCarriedAt(), start) - start).count();
  }
  r.known = Known(agents, n);
  r.cpuSeconds = CpuSeconds() - cpuStart;
  r.packets = network.CarriedCount();
  for (auto& agent : agents) StopEngine(*agent);
  return r;
}

double MicrosPerPacket(double seconds, std::size_t packets) { return 1e6 * seconds / static_cast<double>(packets); }
double PerPacket(const Result& r) { return MicrosPerPacket(r.carrySeconds, r.packets); }

// The run of median cost per packet (of an even count, the cheaper of the middle two).
Result MedianRun(std::vector<Result> runs) {
  std::sort(runs.begin(), runs.end(), [](const Result& a, const Result& b) { return PerPacket(a) < PerPacket(b); });
  return runs[(runs.size() - 1) / 2];
}

// The packets the protocol asks for: the k-th registration (k agents running before it) sends
// a general query, which each of the k answers with its k servers, seven to a datagram; then
// its advertisement, which each of the k passes on to the k - 1 machines it knows besides its
// own, or to as many of them as one change is told to.
std::size_t AskedPackets(int n) {
  std::size_t total = 0;
  for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k)
    total += 2 + k * ((k + kSapAnswerEntries - 1) / kSapAnswerEntries) + k * std::min(k > 0 ? k - 1 : 0, kMaxToldOfAChange);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  // Options meant for the Google Benchmark drivers (scripts/bench passes some) are passed over.
  for (int i = 1; i < argc; ++i) {
    if (std::atoi(argv[i]) > 0) sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) sizes = {10, 100, 200};
  const auto dir = std::filesystem::temp_directory_path() / ("orsap-bench-scale-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ORSAP.INI") << "[CLIENT]\nQUERYTIMEOUT=0\n";

  cpu_set_t all;
  CPU_ZERO(&all);
  ::sched_getaffinity(0, sizeof all, &all);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two);
  }
  // On a machine of two processors the runs on all would repeat those on two, and their ratio
  // would be the scheduler's noise: they are left out.
  const bool bMoreThanTwo = CPU_COUNT(&all) > CPU_COUNT(&two);
  std::vector<bool> sets{false};
  if (bMoreThanTwo) sets.push_back(true);
  std::printf("%6s %10s %7s %12s %9s %9s %8s %10s %10s %8s %10s %8s\n", "agents", "processors", "rounds", "packets", "asked",
              "seconds", "known", "us/packet", "cpu us/pkt", "vs first", "converged", "vs two");
  double firstTwo = 0, firstAll = 0;
  for (const int n : sizes) {
    // Pairs of runs, two processors then all, until they took kRoundsFor or kMaxRounds were run:
    // a small N is over in milliseconds, and one pair of those says more of the scheduler's luck
    // than of the network. The rows are the median run of each set, vs two the median of the
    // pairs' ratios.
    constexpr auto kRoundsFor = std::chrono::seconds(2);
    constexpr std::size_t kMaxRounds = 9;
    std::vector<Result> runs[2];
    std::vector<double> ratios;
    const auto began = std::chrono::steady_clock::now();
    const std::vector<Result>& rounds = runs[0];  // one run on two processors a round
    while (rounds.size() < kMaxRounds && (rounds.empty() || std::chrono::steady_clock::now() - began < kRoundsFor)) {
      for (const bool bAll : sets) {
        // The agents' threads take the processor set of the thread that starts them.
        ::sched_setaffinity(0, sizeof(cpu_set_t), bAll ? &all : &two);
        runs[bAll].push_back(Run(n, dir / "ORSAP.INI"));
      }
      if (bMoreThanTwo) ratios.push_back(PerPacket(runs[1].back()) / PerPacket(runs[0].back()));
    }
    for (const bool bAll : sets) {
      const Result r = MedianRun(runs[bAll]);
      const double perPacket = PerPacket(r);
      double& first = bAll ? firstAll : firstTwo;
      if (first == 0) first = perPacket;
      char vsTwo[16] = "";
      if (bAll) std::snprintf(vsTwo, sizeof vsTwo, "%.2f", Median(ratios));
      // The packets short of those asked (negative) or beyond them.
      char asked[24] = "yes";
      if (r.packets != AskedPackets(n))
        std::snprintf(asked, sizeof asked, "%+lld",
                      static_cast<long long>(r.packets) - static_cast<long long>(AskedPackets(n)));
      std::printf("%6d %10d %7zu %12zu %9s %9.3f %7.2f%% %10.2f %10.2f %8.2f %10.3f %8s\n", r.n,
                  CPU_COUNT(bAll ? &all : &two), rounds.size(), r.packets, asked, r.carrySeconds,
                  100.0 * static_cast<double>(r.known) / (static_cast<double>(n) * n), perPacket,
                  MicrosPerPacket(r.cpuSeconds, r.packets), perPacket / first, r.seconds, vsTwo);
      std::fflush(stdout);
    }
  }
  ::sched_setaffinity(0, sizeof all, &all);
  std::printf("seconds: until the last packet was carried; us/packet: those seconds per packet, set against the "
              "first N of this run on the same processors (vs first); vs two: every processor against two, the median of "
              "the rounds' pairs (each row is its set's median run); "
              "known: the share of (agent, service) pairs learnt; asked: the packets are exactly those the protocol asks "
              "for, or how many fewer or more; packets grow as N^3\n");
  if (!bMoreThanTwo)
    std::printf("this process may use %d processor%s, so there are no runs on more than two to set against two\n",
                CPU_COUNT(&all), CPU_COUNT(&all) == 1 ? "" : "s");
  std::filesystem::remove_all(dir);
  return 0;
}
