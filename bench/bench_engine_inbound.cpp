// Inbound handling throughput over the IPX-over-UDP loopback transport, against raw UDP
// sends and receives of the same sizes in the same run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "bench/bench_report.h"
#include "engine/engine.h"
#include "platform/ipx/udp_station.h"
#include "testing/engine_profile.h"
#include "testing/free_port.h"

namespace {

constexpr int kWindow = 32;  // datagrams in flight, well below the socket buffers

// The port stays 0, so the system picks a free one, which LocalName() reads back.
int BoundLoopbackSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  // Bounds each receive at two seconds, so a lost datagram shows up as a failed call and not as a
  // hang.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

sockaddr_in LocalName(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return sa;
}

// The two datagrams a peer sends: a general query and a broadcast advertisement, with IPX headers.
struct PeerDatagrams {
  // 30 bytes of IPX header, then two for the operation and two for the service type.
  std::uint8_t query[34];
  // The same 30 + 2 bytes, then 64 for one server entry.
  std::uint8_t advert[96];
};

PeerDatagrams MakeDatagrams(const sockaddr_in& peer, const IPXAddress& engineNode) {
  PeerDatagrams d{};
  ipx::Header h;
  std::memcpy(h.source.node, &peer.sin_addr.s_addr, 4);
  std::memcpy(h.source.node + 4, &peer.sin_port, 2);
  ipx::SetSocketNumber(h.source, kSapSocket);
  h.destination = engineNode;
  ipx::SetSocketNumber(h.destination, kSapSocket);
  h.length = sizeof d.query;
  ipx::EncodeHeader(h, d.query);
  PutBE16(d.query + 30, kSapGeneralQuery);
  PutBE16(d.query + 32, kSapServiceType);
  // The header is reused for the advertisement: only the destination node, now broadcast, and the
  // length change before it is encoded again.
  std::memset(h.destination.node, 0xFF, 6);
  h.length = sizeof d.advert;
  ipx::EncodeHeader(h, d.advert);
  PutBE16(d.advert + 30, kSapGeneralResponse);
  SAPServerEntry e{};
  PutBE16(e.serviceType, kSapServiceType);
  // Must match the first name that EngineUnderTest adds, or the benchmark would measure learning a
  // new server.
  std::strcpy(e.name, "known-0");
  PutBE16(e.hops, 1);
  std::memcpy(d.advert + 32, &e, sizeof e);
  return d;
}

// Sends datagrams and counts answers with kWindow in flight. With markEvery > 0 only every
// markEvery-th datagram is a query (the rest are advertisements, which get no answer).
void Drive(benchmark::State& state, int fd, const sockaddr_in& to, const PeerDatagrams& d, int markEvery) {
  std::uint8_t buf[2048];
  int outstanding = 0;
  std::int64_t lost = 0;
  std::int64_t n = 0;
  const auto send = [&](const void* p, std::size_t len) {
    ::sendto(fd, p, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  };
  const auto answer = [&] {
    // A timeout counts as a loss and still lowers the outstanding count, so the final drain ends
    // even when answers are missing.
    if (::recv(fd, buf, sizeof buf, 0) < 0) ++lost;
    --outstanding;
  };
  for (auto _ : state) {
    // With markEvery 0 the counter is never touched and every datagram is a query. With 32, 31
    // advertisements go out before each query, and two unanswered queries stand for 64 datagrams.
    if (markEvery == 0 || ++n % markEvery == 0) {
      send(d.query, sizeof d.query);
      // With markers, each one stands for markEvery datagrams: two in flight keep the window.
      if (++outstanding >= (markEvery ? 2 : kWindow)) answer();
    } else {
      send(d.advert, sizeof d.advert);
    }
  }
  while (outstanding > 0) answer();
  // Items are the datagrams sent, advertisements included, not the answers received.
  state.SetItemsProcessed(state.iterations());
  state.counters["lost"] = static_cast<double>(lost);
}

// The baseline: a bare UDP server that answers a query with an answer-sized datagram.
class RawServer {
 public:
  RawServer() : m_fd(BoundLoopbackSocket()), m_thread([this] { Run(); }) {}
  // The flag alone would go unnoticed until the receive timed out, so a one-byte datagram wakes
  // the thread at once. The socket is closed only after the join, when Run() no longer uses it.
  ~RawServer() {
    m_stop = true;
    const sockaddr_in self = LocalName(m_fd);
    const int poke = BoundLoopbackSocket();
    const char one = 0;
    ::sendto(poke, &one, 1, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
    m_thread.join();
    ::close(poke);
    ::close(m_fd);
  }
  sockaddr_in Name() const { return LocalName(m_fd); }

 private:
  void Run() {
    std::uint8_t buf[2048];
    std::uint8_t reply[ipx::kHeaderSize + kSapAnswerSize] = {0xFF, 0xFF};
    while (!m_stop) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // The length test ensures that the operation word was received. Advertisements, the wake-up
      // byte and a timeout's -1 all fall through to the next check of m_stop.
      if (n >= 34 && GetBE16(buf + 30) == kSapGeneralQuery) {
        ::sendto(m_fd, reply, sizeof reply, 0, reinterpret_cast<const sockaddr*>(&from), len);
      }
    }
  }
  const int m_fd;
  std::atomic<bool> m_stop{false};
  // Declared last because members are initialised in this order: Run() starts in the constructor
  // and needs the socket and the flag ready.
  std::thread m_thread;
};

// The engine's profile: the figures are its capacity, not its bound on what one source may
// draw out in answers.
std::filesystem::path Profile() {
  // Written on the first call and shared by all later engines in the process.
  static const std::filesystem::path file = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("orsap-bench-inbound-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    enginetest::WriteTimeout(dir / "ORSAP.INI", 0, "[SERVER]\nANSWERRATE=100000000\n");
    return dir / "ORSAP.INI";
  }();
  return file;
}

// One engine on a loopback segment of its own, knowing seven servers.
class EngineUnderTest {
 public:
  EngineUnderTest()
      : m_engine([] {
          ipx::Settings settings;
          settings.port = ipx::FreeLoopbackUdpPort();
          return std::make_shared<ipx::UdpStation>(settings);
        }) {
    m_engine.SetProfile(Profile().string());
    StartEngine(m_engine);
    m_engine.WithInQ([this](SAPServerList& inq) {
      // Seven entries fill one answer datagram, so a query draws a single answer, as Drive()
      // expects and as RawServer gives.
      for (int i = 0; i < 7; ++i) {
        SAPServerEntry e{};
        PutBE16(e.serviceType, kSapServiceType);
        std::snprintf(e.name, sizeof e.name, "known-%d", i);
        std::memcpy(e.address.node, m_engine.OwnAddress().node, 6);
        PutBE16(e.hops, 1);
        AddServer(m_engine, inq, e);
      }
    });
  }
  ~EngineUnderTest() { StopEngine(m_engine); }
  // Reverses the node layout of MakeDatagrams(): four address bytes, then two port bytes, to get
  // the UDP address to send to.
  sockaddr_in Name() const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr.s_addr, m_engine.OwnAddress().node, 4);
    std::memcpy(&sa.sin_port, m_engine.OwnAddress().node + 4, 2);
    return sa;
  }
  IPXAddress Node() const { return m_engine.OwnAddress(); }

 private:
  SAPEngine m_engine;
};

// The empty destination address does no harm, as RawServer looks only at the length and the
// operation word.
void BM_RawUdp_Queries(benchmark::State& state) {
  RawServer server;
  const int fd = BoundLoopbackSocket();
  Drive(state, fd, server.Name(), MakeDatagrams(LocalName(fd), IPXAddress{}), 0);
  ::close(fd);
}

void BM_Engine_GeneralQueries(benchmark::State& state) {
  EngineUnderTest engine;
  const int fd = BoundLoopbackSocket();
  Drive(state, fd, engine.Name(), MakeDatagrams(LocalName(fd), engine.Node()), 0);
  ::close(fd);
}

// One datagram in 32 is a query, whose answer paces the sender; RawServer reads the others and
// drops them.
void BM_RawUdp_Adverts(benchmark::State& state) {
  RawServer server;
  const int fd = BoundLoopbackSocket();
  Drive(state, fd, server.Name(), MakeDatagrams(LocalName(fd), IPXAddress{}), kWindow);
  ::close(fd);
}

void BM_Engine_KnownAdverts(benchmark::State& state) {
  EngineUnderTest engine;
  const int fd = BoundLoopbackSocket();
  Drive(state, fd, engine.Name(), MakeDatagrams(LocalName(fd), engine.Node()), kWindow);
  ::close(fd);
}

// The minimum time and the real-time setting become part of the names, which main() must spell the
// same way.
BENCHMARK(BM_RawUdp_Queries)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Engine_GeneralQueries)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RawUdp_Adverts)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Engine_KnownAdverts)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  const int result = benchreport::RunAndCompare(
      argc, argv,
      {{"BM_Engine_GeneralQueries/min_time:1.000/real_time", "BM_RawUdp_Queries/min_time:1.000/real_time",
        "items_per_second", "general queries answered from 7 servers /s"},
       {"BM_Engine_KnownAdverts/min_time:1.000/real_time", "BM_RawUdp_Adverts/min_time:1.000/real_time",
        "items_per_second", "broadcasts of a known server handled /s"}});
  // Runs after the benchmarks are done with the profile. If a filter skipped the engine
  // benchmarks, this call creates the directory first and then removes it.
  std::filesystem::remove_all(Profile().parent_path());
  return result;
}
