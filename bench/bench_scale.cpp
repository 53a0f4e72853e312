// Scale of the protocol on the in-process network: N agents, each registering one service,
// until every agent knows every service; the time and the packets that takes, and how both grow
// with N against the smallest N measured in the same run. Usage: bench_scale [N...]
// (default 10 100 200, which CI runs; the packets grow as N^3, so 1000 takes tens of minutes).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/client_ops.h"
#include "engine/engine.h"
#include "platform/ipx/local_network.h"

namespace {

struct Result {
  int n = 0;
  double seconds = 0;
  std::size_t packets = 0;
  std::size_t known = 0;  // pairs of an agent and a service it knows, of n * n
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

Result Run(int n, const std::filesystem::path& profile) {
  ipx::LocalNetwork network;
  network.SetRecording(false);
  std::vector<std::unique_ptr<SAPEngine>> agents;
  agents.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const IPXAddress a = Machine(i + 1);
    std::shared_ptr<ipx::Station> station = network.AddStation(a.network, a.node);
    agents.push_back(std::make_unique<SAPEngine>([station] { return station; }, [](const char*) {}));
    agents.back()->SetProfile(profile.string());
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    SAPRequestBlock block{};
    PutBE16(block.server.serviceType, kSapServiceType);
    std::snprintf(block.server.name, kSapNameSize, "service-%d", i);
    block.server.address = Machine(i + 1);
    PutBE16(block.server.address.socket, 0x8001);
    PutBE16(block.server.hops, 1);
    Register(*agents[static_cast<std::size_t>(i)], &block, kRegisterAdvertise);
  }
  Result r;
  r.n = n;
  // Nothing is ever resent, so a datagram that a full queue dropped may leave an agent without
  // a service for good: the run ends when every agent knows every service or when the network
  // has been quiet for a second.
  auto quietSince = std::chrono::steady_clock::now();
  std::size_t carried = network.CarriedCount();
  for (;;) {
    r.known = 0;
    for (auto& agent : agents) r.known += agent->WithInQ([](SAPServerList& inq) { return inq.Count(); });
    const auto now = std::chrono::steady_clock::now();
    if (network.CarriedCount() != carried) {
      carried = network.CarriedCount();
      quietSince = now;
    }
    if (r.known == static_cast<std::size_t>(n) * static_cast<std::size_t>(n) || now - quietSince > std::chrono::seconds(1)) {
      r.seconds = std::chrono::duration<double>((r.known == static_cast<std::size_t>(n * n) ? now : quietSince) - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // What is still in flight when the last service is known belongs to the convergence too.
  std::size_t before = 0;
  do {
    before = network.CarriedCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (network.CarriedCount() != before);
  r.packets = network.CarriedCount();
  for (auto& agent : agents) StopEngine(*agent);
  return r;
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
  std::printf("%8s %12s %14s %12s %14s %12s\n", "agents", "seconds", "packets", "time ratio", "packet ratio",
              "known");
  Result base;
  for (const int n : sizes) {
    const Result r = Run(n, dir / "ORSAP.INI");
    if (base.n == 0) base = r;
    std::printf("%8d %12.3f %14zu %12.1f %14.1f %11.2f%%\n", r.n, r.seconds, r.packets, r.seconds / base.seconds,
                static_cast<double>(r.packets) / static_cast<double>(base.packets),
                100.0 * static_cast<double>(r.known) / (static_cast<double>(n) * n));
    std::fflush(stdout);
  }
  std::printf("ratios are against N=%d of this run; known is the share of (agent, service) pairs learnt; packets "
              "grow as N^3 when every change goes to every known machine\n",
              base.n);
  std::filesystem::remove_all(dir);
  return 0;
}
