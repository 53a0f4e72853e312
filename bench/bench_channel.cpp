// Round trip of a request that waits for no SAP answer, from the client library's send to the
// result read back, against a bare round trip over a Unix-domain socket pair in the same run.
// The server is a real orsap-server in a process of its own, as a client meets it.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/orsap_client.h"
#include "testing/server_process.h"

namespace {

orsap_channel* g_pChannel = nullptr;
std::int32_t g_nServiceId = 0;
pid_t g_nServerPid = -1;

// Nanoseconds that the process's main thread has run, as the scheduler counts them; 0 when
// unknown.
double CpuNanoseconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  return stat >> ns ? ns : 0;
}

// The microseconds of CPU that the answering process spent per round trip, beside the figure.
class AnswererCpu {
 public:
  AnswererCpu(benchmark::State& state, pid_t pid) : m_state(state), m_pid(pid), m_start(CpuNanoseconds(pid)) {}
  ~AnswererCpu() {
    if (m_state.iterations() > 0)
      m_state.counters["answerer_cpu_us"] =
          (CpuNanoseconds(m_pid) - m_start) / 1000.0 / static_cast<double>(m_state.iterations());
  }
  AnswererCpu(const AnswererCpu&) = delete;
  AnswererCpu& operator=(const AnswererCpu&) = delete;

 private:
  benchmark::State& m_state;
  pid_t m_pid;
  double m_start;
};

// The same sizes as a request and its answer: 16 bytes out, 4 bytes back, to another process.
void BM_BareSocketPairRoundTrip(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  const pid_t echo = ::fork();
  if (echo == 0) {
    ::close(fds[0]);
    char request[16];
    const char answer[4] = {1, 0, 0, 0};
    while (::read(fds[1], request, sizeof request) == static_cast<ssize_t>(sizeof request))
      if (::write(fds[1], answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) break;
    ::_exit(0);
  }
  ::close(fds[1]);
  char request[16] = {};
  char answer[4];
  {
    const AnswererCpu cpu(state, echo);
    for (auto _ : state) {
      if (::write(fds[0], request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
          ::read(fds[0], answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) {
        state.SkipWithError("echo failed");
        break;
      }
      benchmark::DoNotOptimize(answer);
    }
  }
  ::close(fds[0]);
  ::waitpid(echo, nullptr, 0);
}

// Code 1 after an Advertise registration: one broadcast, no wait.
void BM_AdvertiseRoundTrip(benchmark::State& state) {
  const AnswererCpu cpu(state, g_nServerPid);
  for (auto _ : state) {
    if (orsap_advertise(g_pChannel, g_nServiceId) != ORSAP_OK) {
      state.SkipWithError("advertise failed");
      break;
    }
  }
}

// Code 3 for a name that InQ holds: answered from the list, no packet.
void BM_QueryAddrRoundTrip(benchmark::State& state) {
  orsap_entry entry{};
  std::strcpy(entry.name, "Bench Service");
  const AnswererCpu cpu(state, g_nServerPid);
  for (auto _ : state) {
    int found = 0;
    std::memset(entry.network, 0, sizeof entry.network);
    std::memset(entry.node, 0, sizeof entry.node);
    entry.socket = 0;
    if (orsap_query_addr(g_pChannel, &entry, &found) != ORSAP_OK || !found) {
      state.SkipWithError("resolve failed");
      break;
    }
  }
}

// Prints as usual, without colour codes, and keeps each benchmark's median time per iteration
// for the ratios.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.aggregate_name == "median") m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  testing_support::ServerProcess server;
  if (!server.Start(false) || orsap_open(&g_pChannel) != ORSAP_OK) {
    std::fprintf(stderr, "bench_channel: the agent did not start.\n");
    return 1;
  }
  g_nServerPid = server.Pid();
  orsap_entry service{};
  service.service_type = 0x0575;
  std::strcpy(service.name, "Bench Service");
  std::memset(service.node, 0x42, sizeof service.node);
  service.socket = 0x4000;
  service.hops = 1;
  int written = 0;
  orsap_entry resolver = service;
  if (orsap_register(g_pChannel, ORSAP_KIND_ADVERTISE, &service, &g_nServiceId, &written) != ORSAP_OK || !written ||
      orsap_register(g_pChannel, ORSAP_KIND_QUERY_ADDR, &resolver, nullptr, nullptr) != ORSAP_OK) {
    std::fprintf(stderr, "bench_channel: the registrations failed.\n");
    return 1;
  }

  // Repeated in random interleaving and compared by their medians, since a round trip between
  // processes depends on how busy the machine is at the moment.
  for (const auto& [name, function] : {std::pair{"BM_BareSocketPairRoundTrip", &BM_BareSocketPairRoundTrip},
                                       std::pair{"BM_AdvertiseRoundTrip", &BM_AdvertiseRoundTrip},
                                       std::pair{"BM_QueryAddrRoundTrip", &BM_QueryAddrRoundTrip}})
    benchmark::RegisterBenchmark(name, function)->UseRealTime()->Repetitions(10)->MinTime(0.2)->ReportAggregatesOnly(true);
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int nArgs = static_cast<int>(args.size());
  benchmark::Initialize(&nArgs, args.data());
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& t = reporter.m_times;
  const std::string bareName = "BM_BareSocketPairRoundTrip";
  if (t.count(bareName) && t.at(bareName) > 0) {
    const double bare = t.at(bareName);
    for (const auto& [name, goal] :
         {std::pair<std::string, const char*>{"BM_AdvertiseRoundTrip", "median <= 1.35 on 2 cores"},
          std::pair<std::string, const char*>{"BM_QueryAddrRoundTrip", "median <= 1.25 on 2 cores, <= 1.15 unpinned"}})
      if (t.count(name))
        std::printf("%s: median %.0f ns against the bare round trip's %.0f ns, ratio %.2f (goal %s)\n", name.c_str(),
                    t.at(name), bare, t.at(name) / bare, goal);
  }
  orsap_deregister(g_pChannel, g_nServiceId);
  orsap_close(g_pChannel);
  server.WaitForExit();
  return 0;
}
