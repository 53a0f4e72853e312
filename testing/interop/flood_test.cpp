// The real agent under a flood: for a bounded time a second process sends at full rate valid
// SAP traffic, the attacks that the agent refuses and malformed datagrams, while a client keeps
// making requests. Every request is answered, memory stays bounded, nothing goes outside the
// segment or to a forged source, and the agent serves normally afterwards.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/orsap_client.h"
#include "engine/sap.h"
#include "platform/ipx/ipx.h"
#include "testing/loopback_capture.h"
#include "testing/sanitizers.h"
#include "testing/server_process.h"

namespace {

constexpr auto kFlood = std::chrono::seconds(4);
constexpr int kMaxServers = 2000;

int BoundUdp(const char* address, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  sa.sin_port = htons(port);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

// The agent's own client's service, on this machine's loopback station.
orsap_entry HomeEntry() {
  orsap_entry home{};
  home.service_type = kSapServiceType;
  std::strcpy(home.name, "Home");
  const std::uint8_t homeNode[6] = {127, 0, 0, 1, 0x80, 0x01};
  std::memcpy(home.node, homeNode, 6);
  home.socket = 0x8001;
  home.hops = 1;
  return home;
}

// The station node of a socket bound to 127.0.0.1 and the port.
void LoopbackNode(std::uint16_t port, std::uint8_t node[6]) {
  const std::uint8_t n[6] = {127, 0, 0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
  std::memcpy(node, n, 6);
}

std::vector<std::uint8_t> Packet(const std::uint8_t sourceNode[6], bool broadcast, const std::vector<std::uint8_t>& sap) {
  std::vector<std::uint8_t> p(ipx::kHeaderSize + sap.size());
  ipx::Header h;
  h.length = static_cast<std::uint16_t>(p.size());
  std::memset(h.destination.node, broadcast ? 0xFF : 0, 6);
  ipx::SetSocketNumber(h.destination, kSapSocket);
  std::memcpy(h.source.node, sourceNode, 6);
  ipx::SetSocketNumber(h.source, kSapSocket);
  ipx::EncodeHeader(h, p.data());
  std::copy(sap.begin(), sap.end(), p.begin() + ipx::kHeaderSize);
  return p;
}

std::vector<std::uint8_t> Advertisement(const std::string& name, const std::uint8_t node[6], std::uint16_t hops) {
  std::vector<std::uint8_t> sap(kSapResponseSize);
  PutBE16(sap.data(), kSapGeneralResponse);
  SAPServerEntry e{};
  PutBE16(e.serviceType, kSapServiceType);
  std::strncpy(e.name, name.c_str(), kSapNameSize - 1);
  std::memcpy(e.address.node, node, 6);
  PutBE16(e.address.socket, 0x8001);
  PutBE16(e.hops, hops);
  std::memcpy(sap.data() + 2, &e, sizeof e);
  return sap;
}

// The flooding process: runs until the time is up, then ends.
[[noreturn]] void Flood(std::uint16_t segmentPort, std::uint16_t victimPort) {
  std::uint16_t port = 0, other = 0;
  const int honest = BoundUdp("127.0.0.1", port);
  const int forger = BoundUdp("127.0.0.2", other);
  std::uint8_t own[6], victim[6], everyone[6], nobody[6] = {};
  LoopbackNode(port, own);
  LoopbackNode(victimPort, victim);
  std::memset(everyone, 0xFF, 6);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(segmentPort);
  const auto send = [&](int fd, const std::vector<std::uint8_t>& p) {
    ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  std::vector<std::uint8_t> repeated(kSapAnswerSize);
  PutBE16(repeated.data(), kSapGeneralQuery);
  for (std::size_t k = 0; k < kSapAnswerEntries; ++k) PutBE16(repeated.data() + 2 + 64 * k, kSapServiceType);
  const std::vector<std::uint8_t> query = {0, 1, 0x05, 0x75}, nearest = {0, 3, 0x05, 0x75};
  std::uint32_t seed = 2024;
  const auto end = std::chrono::steady_clock::now() + kFlood;
  for (unsigned i = 0; std::chrono::steady_clock::now() < end; ++i) {
    const std::string name = "flood-" + std::to_string(i);
    send(honest, Packet(own, true, Advertisement(name, own, 1)));
    send(honest, Packet(own, true, Advertisement("Home", own, kHopsDown)));  // names another address
    send(honest, Packet(own, true, Advertisement(name + "-all", everyone, 1)));
    send(honest, Packet(own, true, Advertisement(name + "-none", nobody, 1)));
    send(honest, Packet(own, false, repeated));
    send(forger, Packet(victim, true, query));  // claims the victim's node from another address
    send(forger, Packet(victim, true, nearest));
    if (i % 64 == 0) send(honest, Packet(own, true, nearest));
    std::vector<std::uint8_t> junk(1 + (seed >> 24) % 600);
    for (auto& b : junk) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    send(honest, junk);
    std::vector<std::uint8_t> shortened = Packet(own, true, query);
    PutBE16(shortened.data() + 2, static_cast<std::uint16_t>(seed % 40));
    send(honest, shortened);
  }
  ::_exit(0);
}

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(4096, '\n');
  }
  return -1;
}

TEST(Flood, TheAgentServesThroughAFloodAndSendsNothingWhereItShouldNot) {
  testing_support::ServerProcess server(0);
  std::ofstream(server.ConfigFolder() / "ORSAP.INI")
      << "[CLIENT]\nQUERYTIMEOUT=0\n[SERVER]\nMAXSERVERS=" << kMaxServers << "\n";
  std::uint16_t segmentPort = 0;
  {
    std::ifstream ini(server.ConfigFolder() / "ipx.ini");
    std::string line;
    while (std::getline(ini, line))
      if (line.rfind("Port=", 0) == 0) segmentPort = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }
  ASSERT_NE(segmentPort, 0);
  std::uint16_t victimPort = 0;
  const int victim = BoundUdp("127.0.0.1", victimPort);

  interop::LoopbackCapture capture;
  std::string why;
  const bool capturing = capture.Start({victimPort}, why, {segmentPort});
  if (!capturing) std::fprintf(stderr, "flood test without a capture: %s\n", why.c_str());

  ASSERT_TRUE(server.Start());
  orsap_channel* channel = nullptr;
  ASSERT_EQ(orsap_open(&channel), ORSAP_OK);
  orsap_entry home = HomeEntry();
  std::int32_t id = -1;
  ASSERT_EQ(orsap_register(channel, ORSAP_KIND_ADVERTISE, &home, &id, nullptr), ORSAP_OK);
  ASSERT_GE(id, 0);
  orsap_entry ask{};
  std::strcpy(ask.name, "Home");
  std::int32_t ignored = 0;
  ASSERT_EQ(orsap_register(channel, ORSAP_KIND_QUERY_ADDR, &ask, &ignored, nullptr), ORSAP_OK);
  const long rssBefore = RssKiB(server.Pid());

  // A request left unanswered fails the test instead of hanging it.
  ASSERT_EQ(orsap_set_timeout(channel, 60000), ORSAP_OK);
  // Forked while the test has no other thread: the flooder allocates, and a child may not take
  // a lock that another thread of its parent held at the fork (the sanitizers' allocators do
  // not all make that safe), or it waits for ever and the loop below with it.
  const pid_t flooder = ::fork();
  if (flooder == 0) Flood(segmentPort, victimPort);
  ASSERT_GT(flooder, 0);
  // The agent writes its lines to standard error as they come and waits while the pipe is full,
  // so a thread of the test keeps reading them while the main thread makes requests.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading) {
      server.Log();
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 5);
    }
  });
  // A flooder that does not end fails the test instead of hanging it.
  const auto giveUp = std::chrono::steady_clock::now() + kFlood + std::chrono::seconds(60);
  int requests = 0, answered = 0;
  bool flooding = true;
  while ((flooding = ::waitpid(flooder, nullptr, WNOHANG) == 0) && std::chrono::steady_clock::now() < giveUp) {
    orsap_entry e{};
    std::strcpy(e.name, "Home");
    int found = 0;
    ++requests;
    if (orsap_query_addr(channel, &e, &found) == ORSAP_OK && found && std::memcmp(e.node, home.node, 6) == 0) ++answered;
  }
  if (flooding) {
    ::kill(flooder, SIGKILL);
    ::waitpid(flooder, nullptr, 0);
  }
  EXPECT_FALSE(flooding) << "the flooder did not end within a minute of its time";
  std::fprintf(stderr, "flood: %d of %d requests answered during the flood\n", answered, requests);
  EXPECT_GT(requests, 0);
  EXPECT_EQ(answered, requests);
  const long rssAfter = RssKiB(server.Pid());
  std::fprintf(stderr, "flood: agent RSS %ld KiB before, %ld KiB after\n", rssBefore, rssAfter);
  // Under AddressSanitizer the resident set is the sanitizer's allocator (redzones, quarantine,
  // free memory it keeps per size class), not the agent's own use; the plain build checks it.
  if (!testing_support::kAddressSanitizer) {
    EXPECT_LT(rssAfter - rssBefore, 64 * 1024);
  }

  // Afterwards: the client's service is still known and a new one registers and goes.
  orsap_entry e{};
  std::strcpy(e.name, "Home");
  int found = 0;
  EXPECT_EQ(orsap_query_addr(channel, &e, &found), ORSAP_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(orsap_deregister(channel, id), ORSAP_OK);
  // The reader touches only the log, WaitForExit only the process.
  const auto code = server.WaitForExit();
  reading = false;
  reader.join();
  const auto& lines = server.Log();
  std::size_t refusals = 0;
  // The flood comes from one station, which may hold a quarter of the bound at most.
  for (const auto& l : lines) refusals += l.find("a station holds its share of 500 servers") != std::string::npos;
  EXPECT_GE(refusals, 1u);
  EXPECT_LE(refusals, 2u);  // one per burst: the flood is one burst
  std::string tail;
  const auto& all = server.Log();
  std::size_t from = all.size() > 40 ? all.size() - 40 : 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].find("ERROR: ") != std::string::npos) from = std::min(from, i);
  for (std::size_t i = from; i < all.size(); ++i) tail += all[i] + "\n";
  EXPECT_EQ(code, std::optional<int>(0)) << tail;
  orsap_close(channel);

  // The victim, whose node the forger claimed, heard nothing; the capture agrees, and every
  // datagram the agent sent stayed on the loopback segment.
  pollfd p{victim, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  ::close(victim);
  if (capturing) {
    ASSERT_TRUE(capture.Finish(why)) << why;
    const auto rows = capture.Decode("udp.srcport == " + std::to_string(segmentPort), {"ip.dst", "udp.dstport"}, why);
    ASSERT_TRUE(why.empty()) << why;
    EXPECT_FALSE(rows.empty());
    for (const auto& row : rows) {
      EXPECT_EQ(row.at("ip.dst").rfind("127.", 0), 0u) << row.at("ip.dst");
      EXPECT_NE(row.at("udp.dstport"), std::to_string(victimPort));
    }
  }
}

// The attacks of a stranger on the segment, one at a time, each against a real agent with a
// client's service registered: what the agent sends for the attack, and how long a real peer's
// nearest query waits for its answer meanwhile beside the same query without the attack.
class AttackTest : public ::testing::Test {
 protected:
  // A UDP socket of the test on 127.0.0.1: a station of the segment, or a victim's port.
  struct Udp {
    Udp() {
      fd = BoundUdp("127.0.0.1", port);
      LoopbackNode(port, node);
      const int size = 64 * 1024 * 1024;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    }
    ~Udp() { ::close(fd); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;
    // The datagrams waiting, taken.
    std::size_t Drain() const {
      std::uint8_t buffer[1024];
      std::size_t n = 0;
      while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++n;
      return n;
    }
    int fd = -1;
    std::uint16_t port = 0;
    std::uint8_t node[6] = {};
  };

  void StartAgent(int maxServers) {
    std::ofstream(m_server.ConfigFolder() / "ORSAP.INI")
        << "[CLIENT]\nQUERYTIMEOUT=0\n[SERVER]\nMAXSERVERS=" << maxServers << "\n";
    std::ifstream ini(m_server.ConfigFolder() / "ipx.ini");
    std::string line;
    while (std::getline(ini, line))
      if (line.rfind("Port=", 0) == 0) m_segmentPort = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    ASSERT_NE(m_segmentPort, 0);
    ASSERT_TRUE(m_server.Start());
    ASSERT_EQ(orsap_open(&m_channel), ORSAP_OK);
    orsap_entry home = HomeEntry();
    ASSERT_EQ(orsap_register(m_channel, ORSAP_KIND_ADVERTISE, &home, &m_id, nullptr), ORSAP_OK);
    ASSERT_GE(m_id, 0);
    for (const auto& l : m_server.Log()) {
      const auto at = l.find(":bound to 00000000:");
      for (std::size_t i = 0; at != std::string::npos && i < 6; ++i)
        m_agentNode[i] = static_cast<std::uint8_t>(std::stoi(l.substr(at + 19 + 2 * i, 2), nullptr, 16));
    }
    ASSERT_NE(m_agentNode[0], 0);
    m_reader = std::thread([this] {
      while (m_bReading) {
        m_server.Log();
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 5);
      }
    });
  }
  void TearDown() override {
    if (m_channel) {
      orsap_deregister(m_channel, m_id);
      m_server.WaitForExit();
      orsap_close(m_channel);
    }
    m_bReading = false;
    if (m_reader.joinable()) m_reader.join();
  }

  void Send(const Udp& from, const std::vector<std::uint8_t>& packet) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(m_segmentPort);
    ::sendto(from.fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // A packet from the station's node to the agent alone, or to everyone.
  std::vector<std::uint8_t> To(const std::uint8_t source[6], bool broadcast, const std::vector<std::uint8_t>& sap) const {
    std::vector<std::uint8_t> p = Packet(source, broadcast, sap);
    if (!broadcast) std::memcpy(p.data() + 10, m_agentNode, 6);
    return p;
  }
  // Up to seven entries in one response of the operation.
  static std::vector<std::uint8_t> Response(std::uint16_t operation, const std::vector<SAPServerEntry>& entries) {
    std::vector<std::uint8_t> sap(2 + 64 * entries.size());
    PutBE16(sap.data(), operation);
    for (std::size_t i = 0; i < entries.size(); ++i) std::memcpy(sap.data() + 2 + 64 * i, &entries[i], 64);
    return sap;
  }
  static SAPServerEntry Server(const std::string& name, std::uint32_t network, const std::uint8_t node[6],
                               std::uint16_t hops = 1) {
    SAPServerEntry e{};
    PutBE16(e.serviceType, kSapServiceType);
    std::strncpy(e.name, name.c_str(), kSapNameSize - 1);
    for (int i = 0; i < 4; ++i) e.address.network[i] = static_cast<std::uint8_t>(network >> (24 - 8 * i));
    std::memcpy(e.address.node, node, 6);
    PutBE16(e.address.socket, 0x4000);
    PutBE16(e.hops, hops);
    return e;
  }

  // Milliseconds from a nearest query of the peer to its answer; -1 when none came. Every
  // datagram sent to the agent before it was handled by then, and what it made the agent send
  // was sent.
  double NearestMs(const Udp& peer) const {
    peer.Drain();
    const auto start = std::chrono::steady_clock::now();
    Send(peer, Packet(peer.node, true, {0, 3, 0x05, 0x75}));
    const auto deadline = start + std::chrono::seconds(10);
    std::uint8_t buffer[1024];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{peer.fd, POLLIN, 100};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
      if (n >= 32 && GetBE16(buffer + 30) == kSapNearestResponse)
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    return -1;
  }
  // The median and the longest of several nearest queries, as text.
  std::string NearestTimes(const Udp& peer, int n = 15) const {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) ms.push_back(NearestMs(peer));
    std::sort(ms.begin(), ms.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %.2f ms, longest %.2f ms%s", ms[ms.size() / 2], ms.back(),
                  ms.front() < 0 ? " (some unanswered)" : "");
    return text;
  }
  // Runs the attack in a thread of its own until the peer's queries have been timed, once a
  // millisecond: at full rate the agent's queue would drop the peer's query with the attack.
  std::string NearestTimesDuring(const Udp& peer, const std::function<void()>& attack) const {
    std::atomic<bool> attacking{true};
    std::thread attacker([&] {
      for (auto next = std::chrono::steady_clock::now(); attacking; next += std::chrono::milliseconds(1)) {
        attack();
        std::this_thread::sleep_until(next);
      }
    });
    const std::string times = NearestTimes(peer);
    attacking = false;
    attacker.join();
    return times;
  }

  testing_support::ServerProcess m_server{0};
  std::uint16_t m_segmentPort = 0;
  std::uint8_t m_agentNode[6] = {};
  orsap_channel* m_channel = nullptr;
  std::int32_t m_id = -1;
  std::atomic<bool> m_bReading{true};
  std::thread m_reader;
};

// Machines that an attacker invented, all leading to its own endpoint: each change went to
// every one of them, a datagram each.
TEST_F(AttackTest, AChangeCostsOneDatagramPerStationHoweverManyMachinesLeadThere) {
  constexpr int kInvented = 7000;
  StartAgent(100000);
  Udp attacker, changer, peer;
  const std::string quiet = NearestTimes(peer);
  for (int i = 0; i < kInvented; i += 7) {
    std::vector<SAPServerEntry> entries;
    for (int k = i; k < i + 7; ++k) entries.push_back(Server("invented-" + std::to_string(k), static_cast<std::uint32_t>(k + 1), attacker.node));
    Send(attacker, To(attacker.node, false, Response(kSapNearestResponse, entries)));
  }
  ASSERT_GE(NearestMs(peer), 0);
  attacker.Drain();
  const SAPServerEntry change = Server("change", 0xFFFF0000u, changer.node);
  Send(changer, To(changer.node, true, Response(kSapGeneralResponse, {change})));
  ASSERT_GE(NearestMs(peer), 0);
  const std::size_t perChange = attacker.Drain();
  SAPServerEntry withdrawal = change;
  PutBE16(withdrawal.hops, kHopsDown);
  const std::string attacked = NearestTimesDuring(peer, [&] {
    Send(changer, To(changer.node, true, Response(kSapGeneralResponse, {withdrawal})));
    Send(changer, To(changer.node, true, Response(kSapGeneralResponse, {change})));
  });
  std::fprintf(stderr,
               "flood: %d invented machines on one station: one change datagram made the agent send %zu datagrams "
               "to it; a peer's nearest query: %s without the attack, %s during it\n",
               kInvented, perChange, quiet.c_str(), attacked.c_str());
  EXPECT_LE(perChange, 1u);
}

// A burst of new names filled InQ for good: a server advertised later by its own station was
// never learnt, and each new name went to every machine named before it.
TEST_F(AttackTest, ABurstNeverKeepsOutAServerAdvertisedByItsOwnStation) {
  constexpr int kBound = 2000, kStations = 5, kPerStation = 560;
  StartAgent(kBound);
  Udp peer;
  std::vector<std::unique_ptr<Udp>> attackers;
  for (int i = 0; i < kStations; ++i) attackers.push_back(std::make_unique<Udp>());
  const std::string quiet = NearestTimes(peer);
  std::size_t burst = 0;
  const auto fill = [&](int round) {
    for (int a = 0; a < kStations; ++a) {
      for (int i = 0; i < kPerStation; i += 7) {
        std::vector<SAPServerEntry> entries;
        for (int k = i; k < i + 7; ++k)
          entries.push_back(Server("burst-" + std::to_string(round) + "-" + std::to_string(a) + "-" + std::to_string(k),
                                   static_cast<std::uint32_t>(a * kPerStation + k + 1), attackers[0]->node));
        Send(*attackers[static_cast<std::size_t>(a)], To(attackers[static_cast<std::size_t>(a)]->node, true,
                                                         Response(kSapGeneralResponse, entries)));
        ++burst;
      }
    }
  };
  fill(0);
  ASSERT_GE(NearestMs(peer), 0);
  const std::size_t sent = attackers[0]->Drain();
  const std::size_t burstDatagrams = burst;
  int round = 0;
  const std::string attacked = NearestTimesDuring(peer, [&] {
    ++round;
    for (int i = 0; i < 7; ++i) {
      std::vector<SAPServerEntry> entries;
      for (int k = 0; k < 7; ++k)
        entries.push_back(Server("again-" + std::to_string(round) + "-" + std::to_string(7 * i + k), 1, attackers[0]->node));
      Send(*attackers[static_cast<std::size_t>(i % kStations)], To(attackers[static_cast<std::size_t>(i % kStations)]->node,
                                                                   true, Response(kSapGeneralResponse, entries)));
    }
  });
  ASSERT_GE(NearestMs(peer), 0);  // the bursts are handled

  Send(peer, Packet(peer.node, true, Response(kSapGeneralResponse, {Server("Newcomer", 0, peer.node)})));
  ASSERT_GE(NearestMs(peer), 0);
  orsap_entry e{};
  std::strcpy(e.name, "Newcomer");
  int found = 0;
  EXPECT_EQ(orsap_resolve(m_channel, &e, &found, nullptr), ORSAP_OK);
  std::fprintf(stderr,
               "flood: a burst of %zu datagrams (%d names from %d stations) into a bound of %d made the agent send %zu "
               "datagrams to the machines it named; a peer's nearest query: %s without the burst, %s during bursts; "
               "a server advertised by its own station afterwards was %s\n",
               burstDatagrams, kStations * kPerStation, kStations, kBound, sent, quiet.c_str(), attacked.c_str(),
               found ? "learnt" : "refused");
  EXPECT_EQ(found, 1);
  EXPECT_EQ(std::memcmp(e.node, peer.node, 6), 0);
}

// General queries that claim any port of the sender's own address: each drew the whole of InQ
// out at that port, as often as it was sent.
TEST_F(AttackTest, WhatOneSourceDrawsOutInAnswersIsBounded) {
  constexpr int kKnown = 700, kQueries = 400;
  StartAgent(100000);
  Udp teacher, attacker, victim, peer;
  for (int i = 0; i < kKnown; i += 7) {
    std::vector<SAPServerEntry> entries;
    for (int k = i; k < i + 7; ++k) entries.push_back(Server("known-" + std::to_string(k), 0, teacher.node));
    Send(teacher, To(teacher.node, true, Response(kSapGeneralResponse, entries)));
  }
  ASSERT_GE(NearestMs(peer), 0);
  const std::string quiet = NearestTimes(peer);
  const std::vector<std::uint8_t> query = Packet(victim.node, true, {0, 1, 0x05, 0x75});
  for (int i = 0; i < kQueries; ++i) Send(attacker, query);
  ASSERT_GE(NearestMs(peer), 0);
  const std::size_t drawn = victim.Drain();
  const std::string attacked = NearestTimesDuring(peer, [&] { Send(attacker, query); });
  const std::size_t answer = (kKnown + 1 + 6) / 7;
  std::fprintf(stderr,
               "flood: %d general queries aimed at one port, of an agent knowing %d servers (%zu datagrams an answer), "
               "drew out %zu datagrams (%.1f per query); a peer's nearest query: %s without the attack, %s during it\n",
               kQueries, kKnown + 1, answer, drawn, static_cast<double>(drawn) / kQueries, quiet.c_str(), attacked.c_str());
  EXPECT_GE(drawn, answer);  // the first query is answered in full
  EXPECT_LT(drawn, answer * kQueries / 4);
}

}  // namespace
