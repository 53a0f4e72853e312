// InQ at 100,000 servers against the same operations at 1,000: list operations cost the same
// at any length; a new name costs one propagation send per known server.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "bench/bench_report.h"
#include "engine/engine.h"
#include "engine/inbound.h"
#include "platform/ipx/local_network.h"

namespace {

// The seven-digit number makes each name unique, but the address takes only the second byte of the
// number and the machine: entries 256 to 511 all get node[4] = 1, and entry 65536 is back at 0. An
// entry whose address must differ from the listed ones needs another machine.
SAPServerEntry Entry(int i, std::uint8_t machine) {
  SAPServerEntry e{};
  PutBE16(e.serviceType, kSapServiceType);
  std::snprintf(e.name, sizeof e.name, "server-%07d", i);
  e.address.node[0] = 2;
  e.address.node[4] = static_cast<std::uint8_t>(i >> 8);
  e.address.node[5] = machine;
  PutBE16(e.hops, 1);
  return e;
}

// A list alone that holds n servers.
struct ListFixture {
  explicit ListFixture(int n) {
    for (int i = 0; i < n; ++i) AppendNode(list, Entry(i, 9));
  }
  SAPServerList list{"OutQ", {}};
};

// An engine on an in-process network whose InQ holds n servers on other machines.
struct Fixture {
  explicit Fixture(int n) {
    const std::uint8_t net[4] = {0, 0, 0, 1};
    const std::uint8_t node[6] = {1, 0, 0, 0, 0, 1};
    station = network.AddStation(net, node);
    network.SetRecording(false);
    // The callback reads station through this, so a Fixture has to stay where it was built for as
    // long as the engine lives.
    engine = std::make_unique<SAPEngine>([this] { return station; }, [](const char*) {});
    StartEngine(*engine);
    // AppendNode is given the list and not the engine, so filling InQ goes around AddServer and
    // what that does for a new name.
    engine->WithInQ([n](SAPServerList& inq) {
      for (int i = 0; i < n; ++i) AppendNode(inq, Entry(i, 9));
    });
  }
  // The engine is stopped while all members still exist; they then go in reverse order of
  // declaration, engine before station before network.
  ~Fixture() { StopEngine(*engine); }
  ipx::LocalNetwork network;
  std::shared_ptr<ipx::Station> station;
  std::unique_ptr<SAPEngine> engine;
};

// Heap in use, mapped blocks included (large tables are mapped, not taken from the arena).
std::size_t HeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The fixed seed gives every run the same probes. The remainder keeps each number in 0 to n - 1
// and the machine is the fixtures' 9, so each probe equals a listed entry; n must be above zero.
// At n = 1000 the 4096 probes necessarily repeat some names.
std::vector<SAPServerEntry> Probes(int n) {
  std::mt19937 random(7);
  std::vector<SAPServerEntry> probes(4096);
  for (auto& p : probes) p = Entry(static_cast<int>(random() % static_cast<unsigned>(n)), 9);
  return probes;
}

void BM_FindNodeByName(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ListFixture f(n);
  const auto probes = Probes(n);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(FindNodeByName(f.list, EntryName(probes[i++ % probes.size()])));
}

void BM_AddServerRefusesKnownName(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture f(n);
  const auto probes = Probes(n);
  std::size_t i = 0;
  // The whole timed loop runs inside one WithInQ call, so entering it is not part of the figure.
  f.engine->WithInQ([&](SAPServerList& inq) {
    for (auto _ : state) benchmark::DoNotOptimize(AddServer(*f.engine, inq, probes[i++ % probes.size()]));
  });
}

void BM_LearnQueryResponseKnownName(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture f(n);
  const auto probes = Probes(n);
  std::size_t i = 0;
  // WithInQ holds InQ's lock around the lambda.
  f.engine->WithInQ([&](SAPServerList&) NO_THREAD_SAFETY_ANALYSIS {
    for (auto _ : state) LearnQueryResponse(*f.engine, probes[i++ % probes.size()]);
  });
}

// DeleteServer on a list that propagates nothing, then the same name back.
void BM_DeleteServerAndReAdd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture f(n);
  ListFixture other(n);
  const auto probes = Probes(n);
  std::size_t i = 0;
  for (auto _ : state) {
    const SAPServerEntry& e = probes[i++ % probes.size()];
    // Each pass puts back what it deleted, so the list is whole again when a later probe repeats
    // the name. The time reported covers both calls.
    DeleteServer(*f.engine, other.list, e);
    AddServer(*f.engine, other.list, e);
  }
}

// A new name added to InQ and deleted again: each change is sent to every known server.
void BM_PropagatedChangePerServer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture f(n);
  // With n = 1000 the list ends at server-0000999 and this is server-0001001, on machine 8 instead
  // of 9: neither its name nor its address is in InQ.
  const SAPServerEntry fresh = Entry(n + 1, 8);
  f.engine->WithInQ([&](SAPServerList& inq) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
      AddServer(*f.engine, inq, fresh);
      DeleteServer(*f.engine, inq, fresh);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    // Two changes a pass, each set against n servers: 10 passes at n = 1000 divide the time by
    // 20,000. The iteration count is read after the loop, when it covers every pass.
    state.counters["ns_per_server_send"] = ns / (static_cast<double>(state.iterations()) * 2.0 * n);
  });
}

void BM_MemoryPerServer(benchmark::State& state) {
  for (auto _ : state) {
    const int n = static_cast<int>(state.range(0));
    SAPServerList list("InQ", {});
    // Taken once the empty list exists, so only what the entries add is counted, including any
    // spare room the list's tables have grown.
    const std::size_t before = HeapBytes();
    for (int i = 0; i < n; ++i) AppendNode(list, Entry(i, 9));
    const std::size_t after = HeapBytes();
    state.counters["bytes_per_server"] = static_cast<double>(after - before) / n;
  }
}

// The argument becomes part of the run's name, as in BM_FindNodeByName/1000, and main builds the
// same names for its comparisons: change both together.
BENCHMARK(BM_FindNodeByName)->Arg(1000)->Arg(100000);
BENCHMARK(BM_AddServerRefusesKnownName)->Arg(1000)->Arg(100000);
BENCHMARK(BM_LearnQueryResponseKnownName)->Arg(1000)->Arg(100000);
BENCHMARK(BM_DeleteServerAndReAdd)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PropagatedChangePerServer)->Arg(1000)->Arg(100000);
// One pass is enough, since the figure is a count of bytes and not a time.
BENCHMARK(BM_MemoryPerServer)->Arg(100000)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  std::vector<benchreport::Comparison> comparisons;
  for (const char* name : {"BM_FindNodeByName", "BM_AddServerRefusesKnownName", "BM_LearnQueryResponseKnownName",
                           "BM_DeleteServerAndReAdd"}) {
    // Dropping the first three characters takes BM_ off the label: "FindNodeByName ns, 100k vs
    // 1k".
    comparisons.push_back({std::string(name) + "/100000", std::string(name) + "/1000", "real_time",
                           std::string(name).substr(3) + " ns, 100k vs 1k"});
  }
  // This pair is compared by its own counter, already divided by n, because the time of a whole
  // pass includes work that grows with the list.
  comparisons.push_back({"BM_PropagatedChangePerServer/100000", "BM_PropagatedChangePerServer/1000",
                         "ns_per_server_send", "propagation ns per server, 100k vs 1k"});
  return benchreport::RunAndCompare(argc, argv, comparisons);
}
