#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipx/local_network.h"
#include "platform/ipx/settings.h"
#include "platform/ipx/udp_socket.h"
#include "platform/ipx/udp_station.h"
#include "platform/kernel/profile.h"
#include "testing/free_port.h"
#include "testing/test_folders.h"
#include "testing/test_sockets.h"

namespace {

using ipx::testing::BroadcastTo;
using ipx::testing::OpenBound;
using ipx::testing::SendQueryAcross;

using ipx::Address;

Address MakeAddress(std::uint8_t last, std::uint16_t socket) {
  Address a{};
  a.node[5] = last;
  ipx::SetSocketNumber(a, socket);
  return a;
}

// A 4-byte SAP query from the source to the destination, its IPX header first, as a station
// puts it in a datagram; its last byte tells queries apart.
std::array<std::uint8_t, ipx::kHeaderSize + 4> QueryPacket(const Address& to, const Address& from,
                                                           std::uint8_t last = 0x75) {
  std::array<std::uint8_t, ipx::kHeaderSize + 4> packet{};
  ipx::Header h;
  h.length = static_cast<std::uint16_t>(packet.size());
  h.destination = to;
  h.source = from;
  ipx::EncodeHeader(h, packet.data());
  packet[ipx::kHeaderSize + 1] = 1;
  packet[ipx::kHeaderSize + 2] = 5;
  packet[ipx::kHeaderSize + 3] = last;
  return packet;
}

// A UDP socket bound to the IPv4 address and port (0: any), sharing it with others, whose
// receives give up after ten seconds.
int BoundUdpSocket(const char* address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  timeval patience{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in sa4{};
  sa4.sin_family = AF_INET;
  sa4.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &sa4.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa4), sizeof sa4), 0);
  return fd;
}



TEST(IpxHeader, EncodesAndDecodesBigEndianFields) {
  ipx::Header h;
  h.length = 0x0042;
  h.packetType = 4;
  h.destination = BroadcastTo(0x0452);
  h.source = MakeAddress(7, 0x4001);
  std::uint8_t wire[ipx::kHeaderSize];
  ipx::EncodeHeader(h, wire);
  EXPECT_EQ(wire[0], 0xFF);
  EXPECT_EQ(wire[1], 0xFF);
  EXPECT_EQ(wire[3], 0x42);
  EXPECT_EQ(wire[16], 0x04);
  EXPECT_EQ(wire[17], 0x52);
  EXPECT_EQ(wire[27], 7);
  ipx::Header back;
  ASSERT_TRUE(ipx::DecodeHeader(wire, back));
  EXPECT_EQ(back.length, 0x42);
  EXPECT_TRUE(back.source == h.source);
  EXPECT_FALSE(ipx::DecodeHeader(std::span<const std::uint8_t>(wire, 29), back));
}

TEST(IpxHeader, WellFormedNeedsChecksumAndAPlausibleLength) {
  std::uint8_t p[40] = {0xFF, 0xFF, 0, 40};
  EXPECT_TRUE(ipx::IsWellFormed(p));
  p[3] = 41;
  EXPECT_FALSE(ipx::IsWellFormed(p));  // claims more than arrived
  p[3] = 29;
  EXPECT_FALSE(ipx::IsWellFormed(p));
  p[3] = 30;
  p[0] = 0;
  EXPECT_FALSE(ipx::IsWellFormed(p));
}

class LocalNetworkTest : public ::testing::Test {
 protected:
  std::shared_ptr<ipx::Station> Add(std::uint8_t last) {
    const std::uint8_t net[4] = {0, 0, 0, 1};
    const std::uint8_t node[6] = {2, 0, 0, 0, 0, last};
    auto s = m_net.AddStation(net, node);
    ipx::StartupInfo info;
    EXPECT_EQ(s->Startup(0x0101, info), 0);
    EXPECT_GE(info.maxDatagram, 450);
    return s;
  }
  ipx::LocalNetwork m_net;
};

TEST_F(LocalNetworkTest, BroadcastReachesOthersButNotTheSender) {
  auto a = Add(1), b = Add(2), c = Add(3);
  const auto sa = OpenBound(*a, 0x0452), sb = OpenBound(*b, 0x0452), sc = OpenBound(*c, 0x0452);
  const std::uint8_t data[4] = {0, 1, 5, 0x75};
  ASSERT_EQ(a->SendTo(sa, data, BroadcastTo(0x0452)), 4);
  std::uint8_t buf[576];
  for (auto& [st, s] : {std::pair{b, sb}, std::pair{c, sc}}) {
    ASSERT_EQ(st->Receive(s, buf), 34);
    ipx::Header h;
    ipx::DecodeHeader(buf, h);
    EXPECT_EQ(h.length, 34);
    EXPECT_EQ(h.source.node[5], 1);
    EXPECT_EQ(ipx::SocketNumber(h.source), 0x0452);
    EXPECT_EQ(buf[33], 0x75);
  }
  ipx::SocketSet set;
  set.Add(sa);
  // The sender's own queue stays empty: a close is what ends its wait.
  auto waiter = std::async(std::launch::async, [&] { return a->WaitReadable(set); });
  a->Close(sa);
  EXPECT_NE(waiter.get(), 0);  // readable or failed: either way the close ended the wait
  ASSERT_EQ(m_net.PacketCount(), 1u);
}

TEST_F(LocalNetworkTest, BindRulesAndSendLimits) {
  auto a = Add(1);
  const auto s1 = OpenBound(*a, 0x0452);
  const auto s2 = a->Open();
  EXPECT_EQ(a->Bind(s2, MakeAddress(0, 0x0452)), ipx::kSocketError);
  EXPECT_EQ(ipx::LastError(), ipx::kErrAddressInUse);
  ASSERT_EQ(a->Bind(s2, MakeAddress(0, 0)), 0);
  Address bound{};
  ASSERT_EQ(a->GetLocalAddress(s2, bound), 0);
  EXPECT_GE(ipx::SocketNumber(bound), 0x4000);
  EXPECT_EQ(bound.node[5], 1);
  std::vector<std::uint8_t> big(ipx::Station::kMaxDatagram + 1);
  EXPECT_EQ(a->SendTo(s1, big, BroadcastTo(0x0452)), ipx::kSocketError);
  EXPECT_EQ(a->SendTo(s2, std::vector<std::uint8_t>(4), BroadcastTo(0x0452)), ipx::kSocketError);  // no broadcast option
  ipx::SocketSet set;
  set.Add(s1);
  a->Close(s1);
  EXPECT_EQ(a->WaitReadable(set), ipx::kSocketError);  // already closed
}

TEST_F(LocalNetworkTest, MalformedOrStrayPacketsAreDropped) {
  auto a = Add(1);
  const auto s = OpenBound(*a, 0x0452);
  std::uint8_t good[34] = {0xFF, 0xFF, 0, 34};
  std::memset(good + 10, 0xFF, 6);
  good[16] = 0x04;
  good[17] = 0x52;
  good[27] = 9;
  std::uint8_t noChecksum[34];
  std::memcpy(noChecksum, good, 34);
  noChecksum[0] = 0;
  std::uint8_t otherNode[34];
  std::memcpy(otherNode, good, 34);
  std::memset(otherNode + 10, 0x22, 6);
  std::uint8_t fromSelf[34];
  std::memcpy(fromSelf, good, 34);
  std::memcpy(fromSelf + 18, "\0\0\0\1\2\0\0\0\0\1", 10);
  for (auto* p : {noChecksum, otherNode, fromSelf, good}) m_net.Inject(*a, std::span<const std::uint8_t>(p, 34));
  std::uint8_t buf[64];
  ASSERT_EQ(a->Receive(s, buf), 34);
  EXPECT_EQ(buf[27], 9);
  ipx::SocketSet set;
  set.Add(s);
  a->Close(s);
  EXPECT_EQ(a->WaitReadable(set), ipx::kSocketError);
}

TEST_F(LocalNetworkTest, UnicastReachesItsNodeAloneAlsoOnStationsAddedLater) {
  auto a = Add(1), b = Add(2), c = Add(3);
  const auto sa = OpenBound(*a, 0x0452);
  OpenBound(*b, 0x0452);
  OpenBound(*c, 0x0452);
  const std::uint8_t data[4] = {0, 2, 5, 0x75};
  Address to = MakeAddress(3, 0x0452);
  to.node[0] = 2;
  ASSERT_EQ(a->SendTo(sa, data, to), 4);
  EXPECT_EQ(b->QueuedCount(), 0u);
  EXPECT_EQ(c->QueuedCount(), 1u);
  // A station added after this thread last sent is reached all the same.
  auto d = Add(4);
  OpenBound(*d, 0x0452);
  to.node[5] = 4;
  ASSERT_EQ(a->SendTo(sa, data, to), 4);
  EXPECT_EQ(d->QueuedCount(), 1u);
  EXPECT_EQ(m_net.UnreadCount(), 2u);
}

// The directory grows in place and then into larger ones while another thread carries
// broadcasts through it; stations that went are left out, and every unicast still reaches its
// node alone.
TEST_F(LocalNetworkTest, StationsAddedWhileOthersSendAreAllReachedAndGoneOnesAreNot) {
  m_net.SetRecording(false);
  auto a = Add(1);
  const auto sa = OpenBound(*a, 0x0452);
  const std::uint8_t data[4] = {0, 2, 5, 0x75};
  std::atomic<bool> bAdding{true};
  auto sender = std::async(std::launch::async, [&] {
    while (bAdding.load()) a->SendTo(sa, data, BroadcastTo(0x0452));
  });
  std::vector<std::shared_ptr<ipx::Station>> stations;
  for (std::uint8_t last = 2; last < 60; ++last) {
    stations.push_back(Add(last));
    // Half of the early ones go again before the directory is full.
    if (last < 12 && last % 2 == 0) stations.back().reset();
  }
  bAdding = false;
  sender.get();
  for (auto& station : stations) {
    if (!station) continue;
    OpenBound(*station, 0x0452);
  }
  for (std::uint8_t last = 2; last < 60; ++last) {
    Address to = MakeAddress(last, 0x0452);
    to.node[0] = 2;
    ASSERT_EQ(a->SendTo(sa, data, to), 4);
  }
  for (std::size_t i = 0; i < stations.size(); ++i) {
    if (stations[i]) {
      EXPECT_EQ(stations[i]->QueuedCount(), 1u) << i;
    }
  }
  ASSERT_EQ(a->SendTo(sa, data, BroadcastTo(0x0452)), 4);
  std::size_t nLive = 0;
  for (const auto& station : stations) nLive += station ? 1u : 0u;
  EXPECT_EQ(m_net.UnreadCount(), 2 * nLive);
}

TEST_F(LocalNetworkTest, ASocketKeepsDatagramsUpToItsByteBudget) {
  for (const std::size_t size : {std::size_t{4}, std::size_t{66}, std::size_t{450}}) {
    ipx::LocalNetwork net;
    net.SetRecording(false);
    const std::uint8_t n1[4] = {0, 0, 0, 1}, node1[6] = {2, 0, 0, 0, 0, 1}, node2[6] = {2, 0, 0, 0, 0, 2};
    auto a = net.AddStation(n1, node1), b = net.AddStation(n1, node2);
    ipx::StartupInfo info;
    ASSERT_EQ(a->Startup(0x0101, info), 0);
    ASSERT_EQ(b->Startup(0x0101, info), 0);
    const auto sa = OpenBound(*a, 0x0452);
    OpenBound(*b, 0x0452);
    Address to = MakeAddress(2, 0x0452);
    to.node[0] = 2;
    const std::vector<std::uint8_t> data(size);
    const std::size_t fits = ipx::Station::kQueueBudget / (ipx::kHeaderSize + size + ipx::Station::kDatagramCharge);
    for (std::size_t i = 0; i < fits + 10; ++i) ASSERT_EQ(a->SendTo(sa, data, to), static_cast<int>(size));
    EXPECT_EQ(b->QueuedCount(), fits) << size;  // the rest was dropped, as a full socket buffer drops
  }
}

// A network may give the sockets of the stations it adds another budget; those added before
// keep theirs.
TEST_F(LocalNetworkTest, ANetworkGivesItsNewStationsItsBudget) {
  ipx::LocalNetwork net;
  net.SetRecording(false);
  const std::uint8_t n1[4] = {0, 0, 0, 1}, node1[6] = {2, 0, 0, 0, 0, 1}, node2[6] = {2, 0, 0, 0, 0, 2},
                     node3[6] = {2, 0, 0, 0, 0, 3};
  auto early = net.AddStation(n1, node2);
  constexpr std::size_t kBudget = 3 * 1024;
  net.SetQueueBudget(kBudget);
  auto a = net.AddStation(n1, node1), late = net.AddStation(n1, node3);
  ipx::StartupInfo info;
  for (auto* st : {a.get(), early.get(), late.get()}) ASSERT_EQ(st->Startup(0x0101, info), 0);
  const auto sa = OpenBound(*a, 0x0452);
  OpenBound(*early, 0x0452);
  OpenBound(*late, 0x0452);
  Address to = MakeAddress(0xFF, 0x0452);
  std::memset(to.node, 0xFF, 6);
  ASSERT_EQ(a->SetOption(sa, ipx::Option::Broadcast, true), 0);
  const std::vector<std::uint8_t> data(450);
  const std::size_t fits = kBudget / (ipx::kHeaderSize + data.size() + ipx::Station::kDatagramCharge);
  for (std::size_t i = 0; i < fits + 10; ++i) ASSERT_EQ(a->SendTo(sa, data, to), static_cast<int>(data.size()));
  EXPECT_EQ(late->QueuedCount(), fits);
  EXPECT_EQ(early->QueuedCount(), fits + 10);
}

TEST_F(LocalNetworkTest, ABroadcastReachesEveryStationBeforeAnAnswerToIt) {
  m_net.SetRecording(false);
  auto sender = Add(1), answerer = Add(2);
  std::vector<std::shared_ptr<ipx::Station>> others;
  for (std::uint8_t i = 3; i < 203; ++i) others.push_back(Add(i));
  const auto last = others.back();
  others.pop_back();
  for (auto& st : others) OpenBound(*st, 0x0452);
  const auto ss = OpenBound(*sender, 0x0452), sr = OpenBound(*answerer, 0x0452), sl = OpenBound(*last, 0x0452);
  constexpr int kRounds = 20;
  // The answerer sends each broadcast it takes on to the last station at once.
  std::thread answering([&] {
    std::uint8_t buf[576];
    Address to = MakeAddress(202, 0x0452);
    to.node[0] = 2;
    for (int round = 0; round < kRounds; ++round) {
      ipx::SocketSet set;
      set.Add(sr);
      if (answerer->WaitReadable(set) <= 0) return;
      const int n = answerer->Receive(sr, buf);
      if (n < static_cast<int>(ipx::kHeaderSize)) return;
      answerer->SendTo(sr, std::span<const std::uint8_t>(buf + ipx::kHeaderSize, 4), to);
    }
  });
  std::uint8_t buf[576];
  for (int round = 0; round < kRounds; ++round) {
    const std::uint8_t data[4] = {0, 1, 5, static_cast<std::uint8_t>(round)};
    ASSERT_EQ(sender->SendTo(ss, data, BroadcastTo(0x0452)), 4);
    for (const bool bBroadcast : {true, false}) {
      ASSERT_EQ(last->Receive(sl, buf), 34);
      ipx::Header h;
      ipx::DecodeHeader(buf, h);
      EXPECT_EQ(ipx::IsBroadcastNode(h.destination.node), bBroadcast) << "round " << round;
      EXPECT_EQ(buf[33], round);
    }
  }
  answering.join();
}

TEST(IpxSettings, SegmentsAndValues) {
  std::uint32_t base = 0, mask = 0;
  EXPECT_TRUE(ipx::SegmentOf(0x7F000001, 0x7FFFFFFF, base, mask));
  EXPECT_EQ(mask, 0x00FFFFFFu);
  EXPECT_TRUE(ipx::SegmentOf(0xC0A8010A, 0xC0A801FF, base, mask));
  EXPECT_EQ(base, 0xC0A80100u);
  EXPECT_EQ(mask, 0xFFu);
  EXPECT_FALSE(ipx::SegmentOf(0xC0A8010A, 0xFFFFFFFF, base, mask));  // no subnet of its own
  EXPECT_FALSE(ipx::SegmentOf(0xC0A8010A, 0xC0A8010A, base, mask));
  EXPECT_FALSE(ipx::SegmentOf(0xC0A8010A, 0xC0A801F0, base, mask));
  std::uint16_t port = 0;
  EXPECT_TRUE(ipx::ParsePort("10213", port));
  for (const char* bad : {"0", "65536", "12a", "", "-1"}) EXPECT_FALSE(ipx::ParsePort(bad, port)) << bad;
  std::uint8_t net[4];
  EXPECT_TRUE(ipx::ParseNetwork("0000BEEF", net));
  EXPECT_EQ(net[2], 0xBE);
  EXPECT_FALSE(ipx::ParseNetwork("123456789", net));
  EXPECT_FALSE(ipx::ParseNetwork("xyz", net));
  std::chrono::milliseconds bound{};
  EXPECT_TRUE(ipx::ParseMilliseconds("600", bound));
  EXPECT_EQ(bound, std::chrono::milliseconds(600));
  for (const char* bad : {"0", "600001", "1.5", "", "-1", "5s"}) EXPECT_FALSE(ipx::ParseMilliseconds(bad, bound)) << bad;
}

class ConfigFolder : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(m_folders.ConfigFolder()); }
  void WriteIni(const std::string& text) { std::ofstream(m_folders.ConfigFolder() / "ipx.ini") << "[IPX]\n" << text; }
  kernel::testing::ScopedConfigFolders m_folders;
};

TEST_F(ConfigFolder, UnusableSettingsFailTheStartWithACode) {
  const struct {
    const char* ini;
    int code;
  } cases[] = {
      {"Port=99999\n", ipx::kErrInvalid},
      {"Address=300.1.1.1\n", ipx::kErrAddressNotAvailable},
      {"Transport=carrier-pigeon\n", ipx::kErrInvalid},
      {"Address=192.168.1.5\nBroadcast=255.255.255.255\n", ipx::kErrAddressNotAvailable},
      {"Network=nothex\n", ipx::kErrInvalid},
  };
  for (const auto& c : cases) {
    WriteIni(c.ini);
    auto stack = ipx::CreateConfiguredStack();
    ipx::StartupInfo info;
    EXPECT_EQ(stack->Startup(0x0101, info), c.code) << c.ini;
  }
}

// The lines the profile reporter was handed while a test ran.
std::vector<std::string> g_reported;
void Record(const char* line) { g_reported.emplace_back(line); }

TEST_F(ConfigFolder, EachValueThatCannotBeUsedAndEachUnknownKeyIsNamedWithItsFile) {
  kernel::SetProfileReporter(Record);
  g_reported.clear();
  WriteIni("Transport=tcp\nPort=10213 ; the default\nNetwork=nothex\nSpeed=fast\nspeed=faster\n");
  ipx::Settings settings;
  EXPECT_EQ(ipx::LoadSettings(settings), ipx::kErrInvalid);
  kernel::SetProfileReporter(nullptr);
  const std::string file = (m_folders.ConfigFolder() / "ipx.ini").string();
  const std::vector<std::string> expected = {
      "Settings file " + file + ": the key Speed of [IPX] is not known and is ignored",
      "Settings file " + file + ": Transport=tcp cannot be used: the transport is udp or relay",
      "Settings file " + file + ": Port=10213 ; the default cannot be used: not a port, 1 to 65535 (a comment needs a "
                                "line of its own)",
      "Settings file " + file + ": Network=nothex cannot be used: not a network number, up to 8 hex digits",
  };
  EXPECT_EQ(g_reported, expected);

  g_reported.clear();
  kernel::SetProfileReporter(Record);
  WriteIni("Address=192.168.1.5\nBroadcast=255.255.255.255\n");
  EXPECT_EQ(ipx::LoadSettings(settings), ipx::kErrAddressNotAvailable);
  kernel::SetProfileReporter(nullptr);
  ASSERT_EQ(g_reported.size(), 1u);
  EXPECT_NE(g_reported[0].find("Address and Broadcast (192.168.1.5 and 255.255.255.255) cannot be used"),
            std::string::npos);
}

TEST_F(ConfigFolder, AServerWithoutAPortUsesTheDefaultPortAndTheStationNamesItsTransport) {
  const struct {
    const char* ini;
    const char* server;
    const char* description;
  } cases[] = {
      {"Transport=relay\nServer=127.0.0.1\n", "127.0.0.1:213",
       "IPX through the relay server 127.0.0.1:213, network as the server assigns"},
      {"Transport=relay\nServer=relay.example:21300\nNetwork=0000BEEF\n", "relay.example:21300",
       "IPX through the relay server relay.example:21300, network 0000BEEF"},
      {"Address=127.0.0.9\nPort=10999\n", "127.0.0.1:213",
       "IPX over UDP: address 127.0.0.9, broadcast 127.255.255.255, port 10999, network 00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    ipx::Settings settings;
    ASSERT_EQ(ipx::LoadSettings(settings), 0);
    EXPECT_EQ(settings.server, c.server);
    EXPECT_EQ(ipx::CreateConfiguredStack()->Description(), c.description);
  }
  std::string out;
  for (const char* bad : {"", "host:", ":213", "host:99999", "300.1.1.1", "127.0.0:213"}) {
    EXPECT_FALSE(ipx::NormaliseServer(bad, out)) << bad;
  }
}

TEST(UdpStation, TwoStationsInOneProcessShareALoopbackSegment) {
  ipx::Settings settings;
  settings.port = ipx::FreeLoopbackUdpPort();
  settings.network[3] = 7;
  ipx::UdpStation a(settings), b(settings);
  ipx::StartupInfo info;
  ASSERT_EQ(a.Startup(0x0101, info), 0);
  ASSERT_EQ(b.Startup(0x0101, info), 0);
  const auto sa = OpenBound(a, 0x0452), sb = OpenBound(b, 0x0452);
  Address own{};
  a.GetLocalAddress(sa, own);
  EXPECT_EQ(own.network[3], 7);
  EXPECT_EQ(own.node[0], 127);

  ipx::Header h = SendQueryAcross(a, sa, BroadcastTo(0x0452), b, sb);
  EXPECT_TRUE(std::memcmp(h.source.node, own.node, 6) == 0);

  // Unicast back to the sender's node; the sender never hears its own broadcast.
  h = SendQueryAcross(b, sb, h.source, a, sa);
  EXPECT_FALSE(ipx::IsBroadcastNode(h.destination.node));
  const std::uint8_t query[4] = {0, 1, 5, 0x75};

  // A node outside the segment is refused like a failed send.
  Address outside = MakeAddress(0, 0x0452);
  const std::uint8_t far[6] = {192, 0, 2, 1, 0x27, 0xE5};
  std::memcpy(outside.node, far, 6);
  EXPECT_EQ(b.SendTo(sb, query, outside), ipx::kSocketError);
  EXPECT_EQ(ipx::LastError(), ipx::kErrHostUnreachable);

  // Garbage on the shared port is passed over; the close still ends the wait.
  const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(settings.port);
  const char junk[] = "not an ipx packet at all";
  ::sendto(raw, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(raw);
  ipx::SocketSet set;
  set.Add(sa);
  auto waiter = std::async(std::launch::async, [&] { return a.WaitReadable(set); });
  a.Close(sa);
  EXPECT_NE(waiter.get(), 0);  // readable or failed: either way the close ended the wait
  a.Cleanup();
  b.Cleanup();
}

// A forged IPX source would turn every answer into a reflection at another host; a real
// station always sends from the address its node names, also when that is not the address
// the kernel's route would choose.
TEST(UdpStation, TakesOnlyDatagramsFromTheAddressTheirSourceNodeNames) {
  ipx::Settings settings;
  settings.port = ipx::FreeLoopbackUdpPort();
  ipx::Settings second = settings;
  ASSERT_TRUE(ipx::ParseIPv4("127.0.0.3", second.address));
  ipx::UdpStation a(settings), b(second);
  const ipx::testing::StationPair pair = ipx::testing::StartPair(a, b, 0x0452);
  if (::testing::Test::HasFailure()) return;
  const ipx::Socket sa = pair.sa, sb = pair.sb;
  const Address &ownA = pair.ownA, &ownB = pair.ownB;

  // The same IPX packet from a raw socket, once from the address its source node names and
  // once from another address of the segment, pretending to be station b.
  const auto rawSend = [&](const char* from) {
    const int raw = BoundUdpSocket(from, 0);
    const auto packet = QueryPacket(ownA, ownB, from[8] == '9' ? 0x99 : 0x75);  // tells the two apart
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr.s_addr, ownA.node, 4);
    std::memcpy(&to.sin_port, ownA.node + 4, 2);
    ::sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(raw);
  };
  rawSend("127.0.0.9");  // forged: b's node, another address
  rawSend("127.0.0.3");  // b's own address
  std::uint8_t buf[576];
  ASSERT_EQ(a.Receive(sa, buf), 34);
  EXPECT_EQ(buf[ipx::kHeaderSize + 3], 0x75) << "the forged datagram was taken";

  // b's broadcast leaves from 127.0.0.3, though the kernel would route it from 127.0.0.1.
  const std::uint8_t query[4] = {0, 1, 5, 0x75};
  ASSERT_EQ(b.SendTo(sb, query, BroadcastTo(0x0452)), 4);
  ASSERT_EQ(a.Receive(sa, buf), 34);
  ipx::Header h;
  ipx::DecodeHeader(buf, h);
  EXPECT_TRUE(std::memcmp(h.source.node, ownB.node, 6) == 0);
  a.Cleanup();
  b.Cleanup();
}

// Every datagram leaves from the station's own address at the shared port, unicast and
// broadcast alike; a peer that answers to where a datagram came from reaches the station there.
TEST(UdpStation, SendsFromItsAddressAtTheSharedPortAndHearsAUnicastThere) {
  ipx::Settings settings;
  settings.port = ipx::FreeLoopbackUdpPort();
  ASSERT_TRUE(ipx::ParseIPv4("127.0.0.3", settings.address));
  ipx::UdpStation a(settings);
  ipx::StartupInfo info;
  ASSERT_EQ(a.Startup(0x0101, info), 0);
  const ipx::Socket sa = OpenBound(a, 0x0452);
  Address ownA{};
  a.GetLocalAddress(sa, ownA);

  // A peer at 127.0.0.5 with a socket of its own and one on the shared port.
  const int peer = BoundUdpSocket("127.0.0.5", 0);
  const int segment = BoundUdpSocket("0.0.0.0", settings.port);
  sockaddr_in peerAddress{};
  socklen_t length = sizeof peerAddress;
  ::getsockname(peer, reinterpret_cast<sockaddr*>(&peerAddress), &length);
  Address peerNode{};
  std::memcpy(peerNode.node, &peerAddress.sin_addr.s_addr, 4);
  std::memcpy(peerNode.node + 4, &peerAddress.sin_port, 2);
  ipx::SetSocketNumber(peerNode, 0x0452);

  const std::uint8_t query[4] = {0, 1, 5, 0x75};
  const auto expectFromSharedPort = [&](int fd, const char* what) {
    SCOPED_TRACE(what);
    std::uint8_t buf[576];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ASSERT_EQ(::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 34);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.3");
    EXPECT_EQ(ntohs(from.sin_port), settings.port);
  };
  ASSERT_EQ(a.SendTo(sa, query, peerNode), 4);
  expectFromSharedPort(peer, "unicast");
  ASSERT_EQ(a.SendTo(sa, query, BroadcastTo(0x0452)), 4);
  expectFromSharedPort(segment, "broadcast");

  // The peer answers to the address and port the datagram came from.
  const auto packet = QueryPacket(ownA, peerNode);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(settings.port);
  std::memcpy(&to.sin_addr.s_addr, ownA.node, 4);
  ::sendto(peer, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ipx::SocketSet set;
  set.Add(sa);
  ASSERT_EQ(a.WaitReadableUntil(set, std::chrono::steady_clock::now() + std::chrono::seconds(10)), 1);
  std::uint8_t buf[576];
  EXPECT_EQ(a.Receive(sa, buf), 34);
  ::close(peer);
  ::close(segment);
  a.Cleanup();
}

// A stop closes the descriptors while another thread may be sending: the send must finish on
// the descriptor it began with or fail, never reach a closed one or one reused meanwhile. The
// race shows under ThreadSanitizer, which tracks descriptors.
TEST(UdpStation, SendsRacingACleanupNeverReachAClosedDescriptor) {
  ipx::Settings settings;
  settings.port = ipx::FreeLoopbackUdpPort();
  ipx::UdpStation station(settings);
  const std::uint8_t query[4] = {0, 1, 5, 0x75};
  for (int round = 0; round < 20; ++round) {
    ipx::StartupInfo info;
    ASSERT_EQ(station.Startup(0x0101, info), 0);
    const ipx::Socket s = OpenBound(station, 0x0452);
    std::promise<void> sending;
    auto sender = std::async(std::launch::async, [&] {
      int sent = 0;
      while (station.SendTo(s, query, BroadcastTo(0x0452)) == 4) {
        if (++sent == 50) sending.set_value();
      }
      if (sent < 50) sending.set_value();
      return sent;
    });
    ASSERT_EQ(sending.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    station.Cleanup();
    EXPECT_GE(sender.get(), 50);
  }
}


// A send buffer that stays full (a link that lets almost nothing through, in a network
// namespace of the test's own) ends a send after a bounded wait instead of waiting for room for
// ever, and a stop while another thread waits so is not held up.
TEST(UdpStation, AFullSendBufferEndsTheSendAndNeverHoldsUpTheStop) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  struct Outcome {
    std::string skip;
    int fullError = 0;
    int afterStopError = 0;
  };
  auto done = std::make_shared<std::promise<Outcome>>();
  auto outcome = done->get_future();
  // The namespace is this thread's only; the thread is left behind if the station hangs.
  std::thread([done] {
    Outcome o;
    if (::unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link set lo up && tc qdisc add dev lo root tbf rate 8bit burst 1600 limit 100000000") != 0) {
      o.skip = "no network namespace with a slow loopback";
      done->set_value(o);
      return;
    }
    ipx::Settings settings;
    ipx::UdpStation station(settings);
    ipx::StartupInfo info;
    if (station.Startup(0x0101, info) != 0) {
      done->set_value(o);
      return;
    }
    const ipx::Socket s = OpenBound(station, 0x0452);
    const std::uint8_t query[4] = {0, 1, 5, 0x75};
    for (int i = 0; i < 100000 && station.SendTo(s, query, BroadcastTo(0x0452)) == 4; ++i) {
    }
    o.fullError = ipx::LastError();
    auto sender = std::async(std::launch::async, [&] {
      while (station.SendTo(s, query, BroadcastTo(0x0452)) == 4 || ipx::LastError() == ipx::kErrNoBuffers) {
      }
      return ipx::LastError();
    });
    station.Cleanup();
    o.afterStopError = sender.get();
    done->set_value(o);
  }).detach();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a send or the stop hung";
  const Outcome o = outcome.get();
  if (!o.skip.empty()) GTEST_SKIP() << o.skip;
  EXPECT_EQ(o.fullError, ipx::kErrNoBuffers);
  EXPECT_EQ(o.afterStopError, ipx::kErrNotSocket);
}


// Nothing is sent by unicast to a node that names no single station: a broadcast address of
// the segment, port 0 or the shared port, which every station binds.
TEST(UdpStation, RefusesEveryNodeThatNamesNoSingleStation) {
  ipx::Settings loopback;
  loopback.port = 10213;
  ipx::Settings lan = loopback;
  ASSERT_TRUE(ipx::ParseIPv4("10.77.0.1", lan.address));
  ASSERT_TRUE(ipx::ParseIPv4("10.77.0.255", lan.broadcast));
  const struct {
    const ipx::Settings& settings;
    const char* ipv4;
    std::uint16_t port;
    bool bOneStation;
  } cases[] = {
      {loopback, "127.0.0.1", 40000, true},   {loopback, "127.1.2.3", 40000, true},
      {loopback, "127.255.255.255", 40000, false}, {loopback, "127.0.0.1", 0, false},
      {loopback, "127.0.0.1", 10213, false},  {loopback, "10.0.0.1", 40000, false},
      {lan, "10.77.0.9", 40000, true},        {lan, "10.77.0.255", 40000, false},
      {lan, "10.77.0.9", 0, false},           {lan, "10.77.0.9", 10213, false},
      {lan, "10.77.1.9", 40000, false},       {lan, "127.0.0.1", 40000, false},
  };
  for (const auto& c : cases) {
    std::uint32_t ipv4 = 0;
    ASSERT_TRUE(ipx::ParseIPv4(c.ipv4, ipv4));
    EXPECT_EQ(ipx::NamesOneStation(c.settings, ipv4, c.port), c.bOneStation) << c.ipv4 << ":" << c.port;
  }

  // A station refuses such a node like one outside the segment.
  ipx::Settings settings;
  settings.port = ipx::FreeLoopbackUdpPort();
  ipx::UdpStation station(settings);
  ipx::StartupInfo info;
  ASSERT_EQ(station.Startup(0x0101, info), 0);
  const ipx::Socket s = OpenBound(station, 0x0452);
  const std::uint8_t query[4] = {0, 1, 5, 0x75};
  const std::uint8_t bp = static_cast<std::uint8_t>(settings.port >> 8), lp = static_cast<std::uint8_t>(settings.port);
  const std::uint8_t nodes[][6] = {{127, 255, 255, 255, 0x9C, 0x40}, {127, 0, 0, 1, 0, 0}, {127, 0, 0, 1, bp, lp}};
  for (const auto& node : nodes) {
    Address to = MakeAddress(0, 0x0452);
    std::memcpy(to.node, node, 6);
    EXPECT_EQ(station.SendTo(s, query, to), ipx::kSocketError);
    EXPECT_EQ(ipx::LastError(), ipx::kErrHostUnreachable);
  }
  station.Cleanup();
}


// The socket layer's failures carry the call and its errno; the IPX layer's callers see them as
// the socket error codes.
TEST(UdpSocket, AFailedCallIsNamedAndBecomesTheIpxCode) {
  const std::uint16_t port = ipx::FreeLoopbackUdpPort();
  const kernel::Result<kernel::UniqueFd> held = ipx::udp::OpenBound(INADDR_LOOPBACK, port, false);
  ASSERT_TRUE(held);
  const kernel::Result<kernel::UniqueFd> second = ipx::udp::OpenBound(INADDR_LOOPBACK, port, false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().number, EADDRINUSE);
  EXPECT_STREQ(second.error().operation, "bind");

  const struct {
    int nErrno;
    int code;
  } cases[] = {
      {EADDRINUSE, ipx::kErrAddressInUse},   {EADDRNOTAVAIL, ipx::kErrAddressNotAvailable},
      {EACCES, ipx::kErrAccess},             {ENETUNREACH, ipx::kErrNetworkUnreachable},
      {EHOSTUNREACH, ipx::kErrHostUnreachable}, {ENOBUFS, ipx::kErrNoBuffers},
      {EMSGSIZE, ipx::kErrMessageSize},      {EBADF, ipx::kErrNetworkDown},
  };
  for (const auto& c : cases) EXPECT_EQ(ipx::udp::SocketErrorOf({c.nErrno, "sendmsg"}), c.code) << c.nErrno;
}

// A program that holds the segment's port without sharing it keeps the station from starting;
// the station then says which port is held and by whom.
TEST(UdpStation, APortHeldWithoutSharingIsNamedWithItsHolder) {
  ipx::Settings settings;
  settings.port = ipx::FreeLoopbackUdpPort();
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(settings.port);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ipx::UdpStation station(settings);
  ipx::StartupInfo info;
  EXPECT_EQ(station.Startup(0x0101, info), ipx::kErrAddressInUse);
  const std::string problem = station.StartupProblem();
  EXPECT_NE(problem.find("UDP port " + std::to_string(settings.port) + " is held"), std::string::npos) << problem;
  EXPECT_NE(problem.find("(uid " + std::to_string(::geteuid()) + ")"), std::string::npos) << problem;
  EXPECT_NE(problem.find("process " + std::to_string(::getpid()) + " "), std::string::npos) << problem;
  ::close(holder);
  ASSERT_EQ(station.Startup(0x0101, info), 0);
  EXPECT_EQ(station.StartupProblem(), "");
  station.Cleanup();
}


// The holder's process name is another user's to choose: it is shown without its controls.
TEST(UdpStation, AHoldersProcessNameIsShownWithoutItsControls) {
  ipx::Settings settings;
  settings.port = ipx::FreeLoopbackUdpPort();
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_NAME, "hold\x1b[2J\x9b", 0, 0, 0);
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(settings.port);
    const char ok = ::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 ? 1 : 0;
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    char c;
    [[maybe_unused]] const auto n = ::read(done[0], &c, 1);
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  ipx::UdpStation station(settings);
  ipx::StartupInfo info;
  EXPECT_EQ(station.Startup(0x0101, info), ipx::kErrAddressInUse);
  const std::string problem = station.StartupProblem();
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  ::waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_NE(problem.find("process " + std::to_string(child) + " (hold?[2J?)"), std::string::npos) << problem;
  EXPECT_EQ(problem.find('\x1b'), std::string::npos) << problem;
}

}  // namespace
