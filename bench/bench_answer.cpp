// One agent that knows 10,000 or 100,000 servers answering general queries on the in-process
// network: queries answered per second, datagrams per query and datagrams per second, beside
// the same datagrams carried from a bare station in the same run (the network's own cost).

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/ipx/local_network.h"

namespace {

// Builds addresses that differ in the last node byte alone, so all of them lie on network 1 and
// carry the SAP socket number in big-endian order.
IPXAddress Node(std::uint8_t last) {
  IPXAddress a{};
  a.network[3] = 1;
  a.node[0] = 2;
  a.node[5] = last;
  PutBE16(a.socket, kSapSocket);
  return a;
}

ipx::Socket OpenSap(ipx::Station& station) {
  ipx::StartupInfo info;
  station.Startup(0x0101, info);
  const ipx::Socket s = station.Open();
  station.Bind(s, Node(0));
  station.SetOption(s, ipx::Option::Broadcast, true);
  return s;
}

// The network's count is cumulative, so callers pass the count they read beforehand plus what they
// expect to be carried. Gives up with false after five minutes.
bool WaitForCarried(const ipx::LocalNetwork& network, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (network.CarriedCount() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Times queries one at a time: each is sent only after the previous answer has been carried in
// full, so the rate includes no overlap between answers.
void Measure(int servers, int queries, const std::filesystem::path& profile) {
  ipx::LocalNetwork network;
  network.SetRecording(false);
  const IPXAddress own = Node(1), peerAddress = Node(2);
  std::shared_ptr<ipx::Station> station = network.AddStation(own.network, own.node);
  std::shared_ptr<ipx::Station> peer = network.AddStation(peerAddress.network, peerAddress.node);
  const ipx::Socket peerSocket = OpenSap(*peer);
  SAPEngine engine([station] { return station; }, [](const char*) {});
  engine.SetProfile(profile.string());
  if (StartEngine(engine) != 0) return;
  // Entries are linked straight into the list before the clock starts, so filling the table costs
  // the measurement nothing.
  engine.WithInQ([&](SAPServerList& inq) {
    for (int i = 0; i < servers; ++i) {
      SAPServerEntry e{};
      PutBE16(e.serviceType, kSapServiceType);
      std::snprintf(e.name, kSapNameSize, "server-%d", i);
      // Last node bytes run from 3 to 202, which keeps the servers off the agent's 1 and the
      // peer's 2.
      e.address = Node(static_cast<std::uint8_t>(3 + i % 200));
      PutBE16(e.hops, 1);
      if (!inq.LinkWithoutId(e)) break;
    }
  });
  // Rounds up at seven entries per datagram: 1,000 servers give 1006 / 7 = 143 datagrams, the last
  // one partly filled.
  const std::size_t perQuery = static_cast<std::size_t>((servers + 6) / 7);
  // Two big-endian words: the operation, then the service type 0x0575.
  const std::uint8_t query[4] = {0, 1, 0x05, 0x75};

  const auto start = std::chrono::steady_clock::now();
  for (int q = 0; q < queries; ++q) {
    const std::size_t before = network.CarriedCount();
    peer->SendTo(peerSocket, query, own);
    // The query is itself a carried datagram, hence the extra 1: with 1,000 servers the count must
    // rise by 144.
    if (!WaitForCarried(network, before + 1 + perQuery)) {
      std::printf("%d servers: the answer did not complete\n", servers);
      return;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The baseline: the same datagrams carried from a bare station to the peer.
  std::shared_ptr<ipx::Station> bare = network.AddStation(Node(9).network, Node(9).node);
  // The baseline repeats the answers' datagram count without a query between them; for 1,000
  // servers and 50 queries that is 143 * 50 = 7,150 sends.
  const ipx::Socket bareSocket = OpenSap(*bare);
  std::vector<std::uint8_t> answer(kSapAnswerSize);
  const std::size_t before = network.CarriedCount();
  const auto baseStart = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < perQuery * static_cast<std::size_t>(queries); ++i) bare->SendTo(bareSocket, answer, peerAddress);
  WaitForCarried(network, before + perQuery * static_cast<std::size_t>(queries));
  const double baseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - baseStart).count();

  // Queries are left out of this total, as the baseline sends none. Both rates share it, so the
  // printed ratio equals baseSeconds / seconds, and a value below 1 means the agent was slower
  // than the bare station.
  const double datagrams = static_cast<double>(perQuery) * queries;
  std::printf("%9d servers: %8.2f queries/s  %6zu datagrams/query  %9.0f datagrams/s  (baseline %9.0f datagrams/s, "
              "ratio %.4f)\n",
              servers, queries / seconds, perQuery, datagrams / seconds, datagrams / baseSeconds,
              (datagrams / seconds) / (datagrams / baseSeconds));
  StopEngine(engine);
}

// The cost of learning: 100,000 names that one machine advertises, each added and propagated
// to the machines InQ names, as the receiver adds them; the last 10,000 against the first
// 10,000 of the same run.
void MeasureLearning(const std::filesystem::path& profile) {
  ipx::LocalNetwork network;
  network.SetRecording(false);
  const IPXAddress own = Node(1);
  std::shared_ptr<ipx::Station> station = network.AddStation(own.network, own.node);
  SAPEngine engine([station] { return station; }, [](const char*) {});
  engine.SetProfile(profile.string());
  if (StartEngine(engine) != 0) return;
  constexpr int kNames = 100000, kSlice = 10000;
  double first = 0, last = 0;
  // Ten slices run against one growing list. Only the first and the last time are kept, so a ratio
  // near 1 means that adding a name costs about the same at 100,000 entries as at the start.
  for (int slice = 0; slice < kNames / kSlice; ++slice) {
    const auto start = std::chrono::steady_clock::now();
    engine.WithInQ([&](SAPServerList& inq) {
      for (int i = slice * kSlice; i < (slice + 1) * kSlice; ++i) {
        SAPServerEntry e{};
        PutBE16(e.serviceType, kSapServiceType);
        std::snprintf(e.name, kSapNameSize, "learnt-%d", i);
        // Node bytes 2, 3 and 4 in turn, none of them the agent's own 1.
        e.address = Node(static_cast<std::uint8_t>(2 + i % 3));  // three machines
        PutBE16(e.hops, 1);
        AddServer(engine, inq, e);
      }
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (slice == 0) first = seconds;
    last = seconds;
  }
  std::printf("learning 100,000 names of 3 machines: first 10,000 in %.3f s, last 10,000 in %.3f s (ratio %.2f), "
              "%zu packets\n",
              first, last, last / first, network.CarriedCount());
  StopEngine(engine);
}

}  // namespace

int main() {
  // The process id keeps runs that overlap from sharing a profile.
  const auto dir = std::filesystem::temp_directory_path() / ("orsap-bench-answer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The figures are the agent's capacity, not its per-source answer bound.
  std::ofstream(dir / "ORSAP.INI") << "[CLIENT]\nQUERYTIMEOUT=0\n[SERVER]\nANSWERRATE=100000000\n";
  // The temporary stream above closes at the end of its statement, so the profile is complete
  // before an engine is given its path. Fewer queries go to the larger tables because each costs
  // more: 7,150, 14,290 and 42,858 answer datagrams in the three runs.
  Measure(1000, 50, dir / "ORSAP.INI");
  Measure(10000, 10, dir / "ORSAP.INI");
  Measure(100000, 3, dir / "ORSAP.INI");
  MeasureLearning(dir / "ORSAP.INI");
  std::printf("answers beyond 64 datagrams are paced at one per 100 us, so a receiver on the segment keeps up\n");
  std::filesystem::remove_all(dir);
  return 0;
}
