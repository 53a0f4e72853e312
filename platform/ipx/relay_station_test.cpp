/*
 * Runs relay stations against a small relay server on the loopback interface and checks
 * registration, relaying, ping answers, filtering, retries and configuration. The server's thread
 * takes each datagram through Run to Handle, which counts registrations, and records and relays
 * the rest. Tests look into it through Registrations and WaitFor, and use SendTo to put bytes on
 * the wire in the server's name. A relay has to exist before the settings that point at it,
 * because its port is picked by the system.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ipx/relay_station.h"
#include "testing/test_folders.h"
#include "testing/test_sockets.h"

namespace {

using ipx::testing::BroadcastTo;
using ipx::testing::OpenBound;
using ipx::testing::SendQueryAcross;

using namespace std::chrono_literals;
using ipx::Address;
using Bytes = std::vector<std::uint8_t>;

// Long enough for a loaded machine; a wait that succeeds returns as soon as its datagram is there.
constexpr auto kBound = 20s;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  return sa;
}

// The node that a relay assigns to a UDP endpoint: its IPv4 address and port.
Address NodeOf(const sockaddr_in& sa) {
  Address a{};
  std::memcpy(a.node, &sa.sin_addr.s_addr, 4);
  std::memcpy(a.node + 4, &sa.sin_port, 2);
  return a;
}

Bytes Packet(const Address& destination, const Address& source, Bytes data = {}) {
  Bytes p(ipx::kHeaderSize + data.size());
  ipx::Header h;
  // The length counts the header too: three bytes of data give 33.
  h.length = static_cast<std::uint16_t>(p.size());
  h.destination = destination;
  h.source = source;
  ipx::EncodeHeader(h, p.data());
  std::copy(data.begin(), data.end(), p.begin() + ipx::kHeaderSize);
  return p;
}

Address At(Address a, std::uint16_t socket) {
  ipx::SetSocketNumber(a, socket);
  return a;
}


// A relay server on a loopback port, run by a thread of the test. It answers registrations as
// told, relays the way relay servers do and records every other datagram it receives.
class FakeRelay {
 public:
  // Ignore counts registrations and stays silent; Garbage replies to them with packets that a
  // station must not take for an answer.
  enum class Mode { Answer, Ignore, Garbage };

  // With Answer, registrations before number answerFrom get no reply. The thread starts last,
  // since Run uses both descriptors at once.
  explicit FakeRelay(Mode mode = Mode::Answer, int answerFrom = 1) : m_mode(mode), m_answerFrom(answerFrom) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // The socket was bound to port 0, so the port really assigned is read back for Endpoint().
    socklen_t len = sizeof sa;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { Run(); });
  }
  ~FakeRelay() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_stopFd, &one, sizeof one);
    // Joined before the descriptors are closed, as Run polls both until the event wakes it.
    m_thread.join();
    ::close(m_fd);
    ::close(m_stopFd);
  }

  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::uint16_t Port() const { return m_port; }

  int Registrations() {
    std::lock_guard lock(m_mutex);
    return m_registrations;
  }

  // Waits for a recorded datagram that the predicate accepts and takes it out of the record.
  std::optional<Bytes> WaitFor(const std::function<bool(const Bytes&)>& accept) {
    std::unique_lock lock(m_mutex);
    std::optional<Bytes> found;
    // The predicate runs with m_mutex held, so it must not call Registrations or WaitFor.
    // Datagrams it refuses stay recorded for a later wait; after kBound the result is empty.
    m_cv.wait_for(lock, kBound, [&] {
      for (auto it = m_received.begin(); it != m_received.end(); ++it) {
        if (accept(*it)) {
          found = *it;
          m_received.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Sends raw bytes from the relay's own port to a station's UDP endpoint.
  void SendTo(const Address& node, const Bytes& bytes) {
    // The reverse of NodeOf. It takes no lock, so Handle can call it while holding m_mutex.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr.s_addr, node.node, 4);
    std::memcpy(&to.sin_port, node.node + 4, 2);
    ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  void Run() {
    for (;;) {
      pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
      ::poll(p, 2, -1);
      if (p[1].revents) return;
      std::uint8_t buffer[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Drops failed reads (-1) and datagrams too short for a header, so Handle can decode without
      // checking the size.
      if (n < static_cast<ssize_t>(ipx::kHeaderSize)) continue;
      Handle(Bytes(buffer, buffer + n), from);
    }
  }

  void Handle(const Bytes& packet, const sockaddr_in& from) {
    ipx::Header h;
    ipx::DecodeHeader(packet, h);
    const Address client = NodeOf(from);
    const Address zero{};
    // Node zero marks a registration. A ping answer also goes to socket 2 but names a real node,
    // so it passes on to the record where WaitFor finds it.
    if (ipx::SocketNumber(h.destination) == ipx::kRelaySocket && std::memcmp(h.destination.node, zero.node, 6) == 0) {
      std::lock_guard lock(m_mutex);
      // The count goes up before either test, so unanswered requests are counted as well. With
      // answerFrom 3, requests 1 and 2 return here and the third gets its answer.
      if (++m_registrations < m_answerFrom || m_mode == Mode::Ignore) return;
      if (m_mode == Mode::Garbage) {
        // Each reply fails a different check: the first is shorter than a header, the second has a
        // checksum field that no longer starts with FF, and the third is well formed but goes to
        // the broadcast node, which makes it a ping.
        const Bytes junk = {'n', 'o', 't', ' ', 'i', 'p', 'x'};
        Bytes badChecksum = Packet(At(client, ipx::kRelaySocket), zero);
        badChecksum[0] = 0;
        SendTo(client, junk);
        SendTo(client, badChecksum);
        SendTo(client, Packet(BroadcastTo(ipx::kRelaySocket), zero));
        return;
      }
      // The length is given because a node may contain zero bytes, at which a plain C string would
      // end. Registering again from the same endpoint replaces the entry.
      m_clients[std::string(reinterpret_cast<const char*>(client.node), 6)] = client;
      Address server{};
      // The source network is 1 while the destination network stays 0, so a station that took its
      // network from the wrong address would show.
      server.network[3] = 1;
      SendTo(client, Packet(At(client, ipx::kRelaySocket), At(server, ipx::kRelaySocket)));
      return;
    }
    std::map<std::string, Address> clients;
    {
      std::lock_guard lock(m_mutex);
      m_received.push_back(packet);
      // Copied so that the sends below happen without the lock.
      clients = m_clients;
    }
    m_cv.notify_all();
    const bool broadcast = std::all_of(h.destination.node, h.destination.node + 4, [](std::uint8_t b) { return b == 0xFF; });
    for (const auto& [key, node] : clients) {
      // A broadcast skips its sender; a unicast goes to the client whose six node bytes match, and
      // to nobody if none does.
      if (broadcast ? !(node == client) : std::memcmp(node.node, h.destination.node, 6) == 0) SendTo(node, packet);
    }
  }

  const Mode m_mode;
  const int m_answerFrom;
  int m_fd = -1;
  int m_stopFd = -1;
  std::uint16_t m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_registrations = 0;
  std::vector<Bytes> m_received;
  std::map<std::string, Address> m_clients;
  std::thread m_thread;
};

ipx::Settings RelaySettings(const FakeRelay& relay) {
  ipx::Settings s;
  s.transport = ipx::Settings::Transport::Relay;
  s.server = relay.Endpoint();
  return s;
}


Address OwnOf(ipx::Stack& stack, ipx::Socket s) {
  Address a{};
  stack.GetLocalAddress(s, a);
  return a;
}

// Leaves out network and socket, since two stations here may be set to different networks.
bool SameNode(const Address& a, const Address& b) { return std::memcmp(a.node, b.node, 6) == 0; }

TEST(RelayStation, StationsRegisterAndReachEachOtherThroughTheRelay) {
  FakeRelay relay;
  ipx::Settings plain = RelaySettings(relay), numbered = plain;
  ipx::ParseNetwork("00000042", numbered.network);
  numbered.networkSet = true;
  ipx::RelayStation a(plain), b(numbered);
  ipx::StartupInfo info;
  ASSERT_EQ(a.Startup(0x0101, info), 0);
  ASSERT_EQ(b.Startup(0x0101, info), 0);
  const auto sa = OpenBound(a, 0x0452), sb = OpenBound(b, 0x0452);
  const Address ownA = OwnOf(a, sa), ownB = OwnOf(b, sb);
  // The relay's network (0) and assigned node are taken, unless Network says otherwise.
  EXPECT_EQ(ownA.node[0], 127);
  EXPECT_EQ(std::memcmp(ownA.network, "\0\0\0\0", 4), 0);
  EXPECT_EQ(ownB.network[3], 0x42);
  EXPECT_FALSE(SameNode(ownA, ownB));
  // Starting again without a clean-up keeps the registration.
  ASSERT_EQ(a.Startup(0x0101, info), 0);
  // The station's own address carries socket 0, whereas GetLocalAddress gave the bound one.
  EXPECT_EQ(a.OwnAddress(), At(ownA, 0));

  ipx::Header h = SendQueryAcross(a, sa, BroadcastTo(0x0452), b, sb);
  EXPECT_EQ(h.source, ownA);

  // Answers to the source address just received, which shows that a relayed source can be used as
  // a unicast destination.
  h = SendQueryAcross(b, sb, h.source, a, sa);
  EXPECT_EQ(h.source, ownB);
  EXPECT_TRUE(SameNode(h.destination, ownA));

  ipx::SocketSet set;
  set.Add(sa);
  // The close may come before or during the wait; in both cases the wait has to end with an error,
  // or get() would hang.
  auto waiter = std::async(std::launch::async, [&] { return a.WaitReadable(set); });
  a.Close(sa);
  EXPECT_NE(waiter.get(), 0);
  a.Cleanup();
  b.Cleanup();
}

TEST(RelayStation, AnswersPingsAndHearsOnlyTheServer) {
  FakeRelay relay;
  ipx::RelayStation station(RelaySettings(relay));
  ipx::StartupInfo info;
  ASSERT_EQ(station.Startup(0x0101, info), 0);
  const auto s = OpenBound(station, 0x0452);
  const Address own = OwnOf(station, s);

  // A ping from another node gets the answer that emulators give: a bare header from socket 2
  // of this node to socket 2 of the pinger.
  Address pinger{};
  const std::uint8_t pingerNode[6] = {0x7F, 0, 0, 1, 0x12, 0x34};
  std::memcpy(pinger.node, pingerNode, 6);
  relay.SendTo(own, Packet(BroadcastTo(ipx::kRelaySocket), At(pinger, ipx::kRelaySocket)));
  // The size is enough to pick out the answer: registrations are never recorded, and the station
  // has sent nothing else.
  const auto answer = relay.WaitFor([](const Bytes& p) { return p.size() == ipx::kHeaderSize; });
  ASSERT_TRUE(answer);
  // The first line is checksum FFFF, length 30 (00 1E), transport control 0 and type 0; then come
  // the destination and the source, each as network, node and socket.
  const Bytes expected = {0xFF, 0xFF, 0x00, 0x1E, 0x00, 0x00,                    //
                          0, 0, 0, 0, 0x7F, 0, 0, 1, 0x12, 0x34, 0x00, 0x02,     //
                          0, 0, 0, 0, own.node[0], own.node[1], own.node[2], own.node[3],
                          own.node[4], own.node[5], 0x00, 0x02};
  EXPECT_EQ(*answer, expected);

  // Strangers, garbage and packets for other nodes go before the good one and are not heard.
  Address otherNode = pinger;
  // The third data byte marks each packet: AA is the one to be heard, BB comes from a stranger's
  // socket and CC is for another node.
  const Bytes good = Packet(BroadcastTo(0x0452), At(pinger, 0x0452), {0, 2, 0xAA});
  const int stranger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr.s_addr, own.node, 4);
  std::memcpy(&to.sin_port, own.node + 4, 2);
  const Bytes forged = Packet(BroadcastTo(0x0452), At(pinger, 0x0452), {0, 2, 0xBB});
  ::sendto(stranger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(stranger);
  relay.SendTo(own, {'j', 'u', 'n', 'k'});
  relay.SendTo(own, Packet(At(otherNode, 0x0452), At(pinger, 0x0452), {0, 2, 0xCC}));
  relay.SendTo(own, good);
  std::uint8_t buf[576];
  // The good packet was sent last, so getting it from the first Receive shows that the earlier
  // ones were dropped and not merely late.
  ASSERT_EQ(station.Receive(s, buf), static_cast<int>(good.size()));
  EXPECT_EQ(buf[ipx::kHeaderSize + 2], 0xAA);
  station.Cleanup();
}

TEST(RelayStation, RegistrationRetriesAndGivesUpWithACode) {
  // Tries go out at about 0, 50, 150, 350 and 750 ms, with the end at 1500, so a third try fits
  // well within the time.
  const ipx::RelayTiming quick{50ms, 1500ms};
  struct Case {
    const char* what;
    FakeRelay::Mode mode;
    int answerFrom;
    int code;
  };
  const Case cases[] = {
      {"answers the third try", FakeRelay::Mode::Answer, 3, 0},
      {"never answers", FakeRelay::Mode::Ignore, 1, ipx::kErrNetworkUnreachable},
      {"answers garbage", FakeRelay::Mode::Garbage, 1, ipx::kErrNetworkUnreachable},
  };
  for (const Case& c : cases) {
    // A new relay for each case starts the registration count at zero.
    FakeRelay relay(c.mode, c.answerFrom);
    ipx::RelayStation station(RelaySettings(relay), quick);
    ipx::StartupInfo info;
    EXPECT_EQ(station.Startup(0x0101, info), c.code) << c.what;
    // Lower bounds, because a slow machine may fit in fewer tries than the timing allows.
    EXPECT_GE(relay.Registrations(), c.code == 0 ? 3 : 2) << c.what;
    // A station that did not come up opens no sockets.
    if (c.code != 0) {
      EXPECT_EQ(station.Open(), ipx::kInvalidSocket) << c.what;
    }
    station.Cleanup();
  }

  // These go straight into the settings without NormaliseServer, so a missing port is not filled
  // in and the start itself has to refuse it.
  for (const char* server : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", ":213", "127.0.0.1:x"}) {
    ipx::Settings s;
    s.transport = ipx::Settings::Transport::Relay;
    s.server = server;
    ipx::RelayStation station(s, quick);
    ipx::StartupInfo info;
    EXPECT_EQ(station.Startup(0x0101, info), ipx::kErrInvalid) << server;
  }
}

TEST(RelayStation, ConfiguredFromIpxIni) {
  const kernel::testing::ScopedConfigFolders folders;
  std::filesystem::create_directories(folders.ConfigFolder());
  FakeRelay relay;
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // stack reads it.
  std::ofstream(folders.ConfigFolder() / "ipx.ini") << "[IPX]\nTransport=relay\nServer=" << relay.Endpoint() << "\nNetwork=0000BEEF\n";
  auto stack = ipx::CreateConfiguredStack();
  ipx::StartupInfo info;
  ASSERT_EQ(stack->Startup(0x0101, info), 0);
  const auto s = OpenBound(*stack, 0);
  const Address own = OwnOf(*stack, s);
  // 0000BEEF is stored as 00 00 BE EF. The relay assigns network 0, so BE here shows that the
  // file's value won.
  EXPECT_EQ(own.network[2], 0xBE);
  EXPECT_EQ(own.node[0], 127);
  stack->Cleanup();
}

}  // namespace
