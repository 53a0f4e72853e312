// Two engines on one IPX-over-UDP loopback segment find each other's services.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/ipx/configured_station.h"
#include "platform/ipx/udp_station.h"
#include "testing/engine_fixture.h"
#include "testing/free_port.h"
#include "testing/test_folders.h"

namespace {

using namespace enginetest;

// One engine with its own captured log. The log is declared first so that it outlives the engine
// that writes to it, and the callback holds this, so an Agent must stay where it was constructed.
// The station factory keeps its own copy of the settings.
struct Agent {
  Agent(const ipx::Settings& settings, const std::filesystem::path& profile)
      : engine([settings] { return std::make_shared<ipx::UdpStation>(settings); },
               [this](const char* line) { log.Add(line); }) {
    engine.SetProfile(profile.string());
  }
  LogLines log;
  SAPEngine engine;
};

// Builds a zeroed request block around one server entry. The machine number ends up in the node
// address: 0xA gives 02000000000A, as the log lines expected below show.
SAPRequestBlock Block(const char* name, std::uint8_t machine) {
  SAPRequestBlock b{};
  b.server = MakeEntry(name, machine);
  return b;
}

TEST(UdpEngines, TwoAgentsOnALoopbackSegmentFindEachOther) {
  const kernel::testing::TempFolder folder("orsap-udp-engines");
  const std::filesystem::path& dir = folder.Path();
  WriteTimeout(dir / "quick.ini", 0);
  // A gets a timeout above zero because its first query has to wait for B's reply to cross the
  // segment.
  WriteTimeout(dir / "patient.ini", 20);
  ipx::Settings settings;
  settings.port = ipx::FreeLoopbackUdpPort();
  Agent a(settings, dir / "patient.ini");
  Agent b(settings, dir / "quick.ini");

  SAPRequestBlock beta = Block("Beta", 0xB);
  ASSERT_EQ(Register(b.engine, &beta, kRegisterAdvertise), 0);

  // A knows nothing yet: its nearest query is answered by B.
  SAPRequestBlock ask = Block("Beta", 0);
  // With the address cleared, the match with Beta's address below can only come from what the
  // query filled in.
  std::memset(&ask.server.address, 0, sizeof ask.server.address);
  ASSERT_EQ(Register(a.engine, &ask, kRegisterQueryAddr), 0);
  EXPECT_TRUE(ask.server.address == beta.server.address);
  EXPECT_EQ(a.log.Count("[SAP] Address found for Beta"), 1u);
  EXPECT_EQ(b.log.Count("[SAP] Nearest QueryRsp to: "), 1u);

  WriteTimeout(dir / "patient.ini", 0);  // read anew per query: the general query waits no more
  SAPRequestBlock alpha = Block("Alpha", 0xA);
  const int id = Register(a.engine, &alpha, kRegisterAdvertise);
  ASSERT_GE(id, 0);
  // The advertisement reaches B on its own time, so the test waits for it to be recorded. Asking B
  // for Alpha earlier could miss it.
  ASSERT_TRUE(b.log.WaitFor("[SAP] InQ, Alpha @ 00000001:02000000000A added,1 hop(s)"));
  SAPRequestBlock find = Block("Alpha", 0);
  EXPECT_TRUE(QueryAddr(b.engine, &find));
  EXPECT_TRUE(find.server.address == alpha.server.address);

  Deregister(a.engine, id);
  // Withdrawing the service is announced with 16 hops, the value of kHopsDown, and B drops the
  // entry on hearing it.
  EXPECT_TRUE(b.log.WaitFor("[SAP] InQ, Alpha @ 00000001:02000000000A deleted,16 hops"));
  // The call above withdrew a single service by its id; with 0 the engine itself stops.
  Deregister(a.engine, 0);
  EXPECT_FALSE(a.engine.IsRunning());
  Deregister(b.engine, 0);
}

TEST(UdpEngines, TheStartNamesTheTransportAndItsAddressesInOneLine) {
  const kernel::testing::TempFolder folder("orsap-udp-start");
  WriteTimeout(folder.Path() / "quick.ini", 0);
  ipx::Settings settings;
  settings.port = ipx::FreeLoopbackUdpPort();
  LogLines log;
  SAPEngine engine([settings] { return ipx::CreateStation(settings); }, [&log](const char* line) { log.Add(line); });
  engine.SetProfile((folder.Path() / "quick.ini").string());
  SAPRequestBlock ask = Block("Nobody", 0);
  // The result is 0 even though no agent on this segment offers Nobody.
  ASSERT_EQ(Register(engine, &ask, kRegisterQueryAddr), 0);
  EXPECT_EQ(log.Count("[SAP] IPX over UDP: address 127.0.0.1, broadcast 127.255.255.255, port " +
                      std::to_string(settings.port) + ", network 00000000"),
            1u);
  Deregister(engine, 0);
}

// A newcomer's general query to an agent that knows many servers is answered with thousands
// of datagrams; sent in one burst, most of them were lost at the newcomer's socket.
TEST(UdpEngines, ANewcomerLearnsTheWholeOfALargeAnswer) {
  // With seven entries to a datagram, these servers and Alpha need at least 2858 datagrams, far
  // beyond the 64 that leave at once, so the answer has to be paced.
  constexpr int kKnown = 20000;
  // The process id in the folder's name keeps test processes that run side by side out of each
  // other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("orsap-udp-large-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  WriteTimeout(dir / "quick.ini", 0);
  ipx::Settings settings;
  settings.port = ipx::FreeLoopbackUdpPort();
  Agent a(settings, dir / "quick.ini");

  // The newcomer counts what it learns instead of keeping every line.
  std::mutex mutex;
  std::condition_variable cv;
  int learnt = 0;
  // Declared after the mutex, the condition variable and the counter, so the engine is destroyed
  // before anything its callback uses.
  SAPEngine b([settings] { return std::make_shared<ipx::UdpStation>(settings); },
              [&](const char* line) {
                if (std::strstr(line, " query rsp,") == nullptr) return;
                std::lock_guard lock(mutex);
                ++learnt;
                cv.notify_all();
              });
  b.SetProfile((dir / "quick.ini").string());

  SAPRequestBlock alpha = Block("Alpha", 0xA);
  ASSERT_GE(Register(a.engine, &alpha, kRegisterAdvertise), 0);
  a.engine.WithInQ([&](SAPServerList& inq) {
    for (int i = 0; i < kKnown; ++i) {
      SAPServerEntry e = MakeEntry(("server-" + std::to_string(i)).c_str(), 0x20);
      // The two low node bytes carry the counter, so each server has a machine of its own: 19999
      // becomes 4E 1F.
      e.address.node[4] = static_cast<std::uint8_t>(i >> 8);
      e.address.node[5] = static_cast<std::uint8_t>(i);
      // The servers go straight into A's InQ, which spares 20000 registrations; they all carry id
      // 0.
      ASSERT_TRUE(inq.LinkWithoutId(e));
    }
  });
  SAPRequestBlock beta = Block("Beta", 0xB);
  ASSERT_GE(Register(b, &beta, kRegisterAdvertise), 0);
  std::unique_lock lock(mutex);
  // One more than kKnown, because A's answer also includes Alpha. The condition is tested before
  // waiting, so answers that came earlier count too.
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return learnt >= kKnown + 1; }))
      << "learnt " << learnt << " of " << kKnown + 1;
  // Released before the engine is used again, since the callback needs the mutex for any further
  // answer line.
  lock.unlock();
  // B's InQ holds the 20000 servers, Alpha and B's own Beta, 20002 in all.
  EXPECT_EQ(b.WithInQ([](SAPServerList& inq) { return inq.Count(); }), static_cast<std::size_t>(kKnown + 2));
  Deregister(b, 0);
  Deregister(a.engine, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
