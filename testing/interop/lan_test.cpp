// Four hosts on one LAN of network namespaces, each running the real orsap-server offscreen with
// ipx.ini naming its own address and the LAN's broadcast address, driven by orsap-client: the
// agents find each other's services, learn late, withdraw, survive a killed neighbour, and
// ignore a host that forges another's address.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipx/ipx.h"
#include "testing/netns.h"
#include "testing/wait.h"

namespace {

using interop::NetnsLan;

constexpr std::uint16_t kPort = 10213;  // inside namespaces of the test's own, shared with no one
constexpr int kQueryTimeout = 2;       // seconds an agent waits for the answers to one query

using testing_support::WaitFor;

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One host's agent with folders of its own.
struct Host {
  Host(const NetnsLan& lan, int index, const std::filesystem::path& root, int queryTimeout) : nIndex(index) {
    folder = root / ("host" + std::to_string(index));
    env = NetnsLan::PrepareHost(index, folder, kPort);
    SetQueryTimeout(queryTimeout);
    started = lan.StartIn(index, {ORSAP_SERVER_PATH}, env, folder / "agent.log", agent);
  }
  // The agent reads it at every query it sends.
  void SetQueryTimeout(int seconds) const {
    std::ofstream(folder / "config" / "ormel" / "ORSAP.INI") << "[CLIENT]\nQUERYTIMEOUT=" << seconds << "\n";
  }
  std::string Log() const { return ReadAll(folder / "agent.log"); }
  bool WaitForLine(const std::string& text) const {
    return WaitFor([&] { return Log().find(text) != std::string::npos; });
  }
  std::size_t Count(const std::string& text) const {
    const std::string log = Log();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // orsap-client with this host's session; the channel needs no network, so it runs outside.
  int Client(const std::vector<std::string>& args, std::string& output) const {
    return interop::RunWithEnvironment(env, ORSAP_CLIENT_PATH, args, output);
  }
  // The agent's own node, 12 hex digits, from its "bound to" line.
  std::string Node() const {
    const std::string log = Log();
    const auto at = log.find(":bound to ");
    return at == std::string::npos ? "" : log.substr(at + 19, 12);
  }

  int nIndex;
  std::filesystem::path folder;
  interop::Environment env;
  interop::ChildProcess agent;
  bool started = false;
};

// A service address on the host's own machine: its IPv4 address and a socket of its own.
std::vector<std::string> ServiceOptions(int host) {
  char node[13];
  std::snprintf(node, sizeof node, "0A4D00%02X8001", host + 1);
  return {"--network", "00000000", "--node", node, "--socket", "8001"};
}

// Sends one IPX packet from inside a host, from its own address, claiming any IPX source.
std::string SendFromHost(const NetnsLan& lan, int host, const std::vector<std::uint8_t>& packet,
                         const std::string& to) {
  return std::async(std::launch::async, [&] {
           const int ns = ::open(lan.NamespacePath(host).c_str(), O_RDONLY | O_CLOEXEC);
           if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return std::string("could not enter the host");
           ::close(ns);
           const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
           sockaddr_in sa{};
           sa.sin_family = AF_INET;
           ::inet_pton(AF_INET, to.c_str(), &sa.sin_addr);
           sa.sin_port = htons(kPort);
           const int on = 1;
           ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
           const bool sent =
               ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) > 0;
           ::close(fd);
           return sent ? std::string() : std::string("send failed");
         })
      .get();
}

// A general query for type 0x0575 to the broadcast node from the given IPX source node.
std::vector<std::uint8_t> GeneralQueryFrom(const std::string& nodeHex) {
  std::vector<std::uint8_t> packet(ipx::kHeaderSize + 4);
  ipx::Header h;
  h.length = static_cast<std::uint16_t>(packet.size());
  std::memset(h.destination.node, 0xFF, 6);
  ipx::SetSocketNumber(h.destination, 0x0452);
  for (std::size_t i = 0; i < 6; ++i)
    h.source.node[i] = static_cast<std::uint8_t>(std::stoi(nodeHex.substr(2 * i, 2), nullptr, 16));
  ipx::SetSocketNumber(h.source, 0x0452);
  ipx::EncodeHeader(h, packet.data());
  packet[ipx::kHeaderSize + 1] = 1;
  packet[ipx::kHeaderSize + 2] = 0x05;
  packet[ipx::kHeaderSize + 3] = 0x75;
  return packet;
}

// A broadcast general response from the given IPX source node naming one server of type 0x0575
// at the node, socket 8001.
std::vector<std::uint8_t> AdvertisementFrom(const std::string& sourceHex, const std::string& name,
                                            const std::string& nodeHex, std::uint16_t hops) {
  std::vector<std::uint8_t> packet = GeneralQueryFrom(sourceHex);
  packet.resize(ipx::kHeaderSize + 66);
  ipx::PutBE16(packet.data() + 2, static_cast<std::uint16_t>(packet.size()));
  std::uint8_t* sap = packet.data() + ipx::kHeaderSize;
  std::fill(sap, sap + 66, std::uint8_t{0});
  ipx::PutBE16(sap, 2);
  ipx::PutBE16(sap + 2, 0x0575);
  std::memcpy(sap + 4, name.c_str(), std::min<std::size_t>(name.size(), 47));
  for (std::size_t i = 0; i < 6; ++i)
    sap[2 + 54 + i] = static_cast<std::uint8_t>(std::stoi(nodeHex.substr(2 * i, 2), nullptr, 16));
  ipx::PutBE16(sap + 2 + 60, 0x8001);
  ipx::PutBE16(sap + 2 + 62, hops);
  return packet;
}

class LanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_lan.Start(4, why)) {
      if (m_lan.Unavailable()) GTEST_SKIP() << "network namespaces cannot be made here: " << why;
      FAIL() << why;
    }
  }
  std::string Logs() const {
    std::string all;
    for (const auto& h : m_hosts) all += "---- host " + std::to_string(h->nIndex) + "\n" + h->Log();
    return all;
  }
  Host& Start(int index, int queryTimeout = kQueryTimeout) {
    m_hosts.push_back(std::make_unique<Host>(m_lan, index, m_root.Path(), queryTimeout));
    Host& h = *m_hosts.back();
    EXPECT_TRUE(h.started);
    return h;
  }

  interop::TempFolder m_root{"orsap-lan"};
  NetnsLan m_lan;
  std::vector<std::unique_ptr<Host>> m_hosts;
};

TEST_F(LanTest, AgentsOnFourHostsServeEachOtherAndIgnoreAForger) {
  // Until all three are up nothing waits for answers: the probes wait for no query.
  Host& a = Start(0, 0);
  Host& b = Start(1, 0);
  Host& c = Start(2, 0);
  std::string out;
  // A request finds an agent only once its window is up, so the first ones are repeated.
  std::vector<std::future<std::string>> probes;
  for (Host* h : {&b, &c}) {
    probes.push_back(std::async(std::launch::async, [h] {
      std::string said;
      const bool bUp = WaitFor([&] { return h->Client({"register", "query", "Nobody"}, said) != 2; });
      return bUp ? std::string() : "no agent answered: " + said;
    }));
  }
  for (auto& probe : probes) ASSERT_EQ(probe.get(), "");
  std::vector<std::string> args = {"register", "advertise", "Alpha"};
  for (const auto& o : ServiceOptions(0)) args.push_back(o);
  ASSERT_TRUE(WaitFor([&] { return a.Client(args, out) == 0; })) << out << Logs();
  for (Host* h : {&a, &b, &c}) h->SetQueryTimeout(kQueryTimeout);
  ASSERT_TRUE(b.WaitForLine("[SAP] InQ, Alpha @ 00000000:0A4D00018001 added,1 hop(s)")) << Logs();
  ASSERT_TRUE(c.WaitForLine("[SAP] InQ, Alpha @ 00000000:0A4D00018001 added,1 hop(s)")) << Logs();

  // From InQ on b: b heard the advertisement.
  ASSERT_EQ(b.Client({"register", "query", "Alpha"}, out), 0) << out << Logs();
  EXPECT_NE(out.find("address 00000000:0A4D00018001:8001"), std::string::npos) << out;

  // A host started later learns the others through its registration's general query, and
  // resolves by query what it has not heard advertised.
  Host& d = Start(3);
  args = {"register", "advertise", "Delta"};
  for (const auto& o : ServiceOptions(3)) args.push_back(o);
  ASSERT_TRUE(WaitFor([&] { return d.Client(args, out) == 0; })) << out << Logs();
  EXPECT_TRUE(d.WaitForLine("[SAP] Alpha @ 00000000:0A4D00018001 query rsp,1 hop(s)")) << Logs();
  ASSERT_TRUE(a.WaitForLine("[SAP] InQ, Delta @ 00000000:0A4D00048001 added,1 hop(s)")) << Logs();
  ASSERT_EQ(c.Client({"register", "query", "Delta"}, out), 0) << out << Logs();
  EXPECT_NE(out.find("address 00000000:0A4D00048001:8001"), std::string::npos) << out;

  // A forger on c sends a query that claims b's node: nobody answers it. The same query
  // claiming c's own node is answered.
  const std::string bNode = b.Node(), cNode = c.Node();
  ASSERT_EQ(bNode.size(), 12u) << Logs();
  const std::size_t answeredBefore = d.Count("[SAP] General Query Rsp to: ");
  ASSERT_EQ(SendFromHost(m_lan, 2, GeneralQueryFrom(bNode), NetnsLan::Broadcast()), "");
  ASSERT_EQ(SendFromHost(m_lan, 2, GeneralQueryFrom(cNode), NetnsLan::Broadcast()), "");
  std::string lowerC = cNode;
  for (char& ch : lowerC) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(d.WaitForLine("[SAP] General Query Rsp to: 00000000:" + lowerC + ":0452")) << Logs();
  std::string lowerB = bNode;
  for (char& ch : lowerB) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(d.Count("[SAP] General Query Rsp to: 00000000:" + lowerB + ":0452"), 0u) << Logs();
  EXPECT_GT(d.Count("[SAP] General Query Rsp to: "), answeredBefore);

  // The forger on c withdraws Alpha, naming the address that any answer shows, and advertises
  // it at c's own; then advertises a name that a registers afterwards. Alpha stays a's
  // everywhere, and a's client takes the name it registers.
  ASSERT_EQ(SendFromHost(m_lan, 2, AdvertisementFrom(cNode, "Alpha", "0A4D00018001", 16), NetnsLan::Broadcast()), "");
  ASSERT_EQ(SendFromHost(m_lan, 2, AdvertisementFrom(cNode, "Alpha", cNode, 1), NetnsLan::Broadcast()), "");
  ASSERT_EQ(SendFromHost(m_lan, 2, AdvertisementFrom(cNode, "Gamma", cNode, 1), NetnsLan::Broadcast()), "");
  ASSERT_TRUE(a.WaitForLine("[SAP] InQ, Gamma @ 00000000:" + cNode + " added,1 hop(s)")) << Logs();
  for (Host* h : {&b, &d}) {
    ASSERT_TRUE(h->WaitForLine("[SAP] InQ, Gamma @ 00000000:" + cNode + " added,1 hop(s)")) << Logs();
    ASSERT_EQ(h->Client({"register", "query", "Alpha"}, out), 0) << out << Logs();
    EXPECT_NE(out.find("address 00000000:0A4D00018001:8001"), std::string::npos) << out << Logs();
  }
  args = {"register", "advertise", "Gamma"};
  for (const auto& o : ServiceOptions(0)) args.push_back(o);
  ASSERT_EQ(a.Client(args, out), 0) << out << Logs();
  ASSERT_EQ(a.Client({"register", "query", "Gamma"}, out), 0) << out << Logs();
  EXPECT_NE(out.find("address 00000000:0A4D00018001:8001"), std::string::npos) << out << Logs();

  // A host killed outright leaves the others serving.
  c.agent.Stop(SIGKILL);
  ASSERT_EQ(b.Client({"resolve", "Delta"}, out), 0) << out << Logs();
  EXPECT_NE(out.find("address 00000000:0A4D00048001:8001"), std::string::npos) << out;

  // A withdrawal reaches every host still running.
  ASSERT_EQ(a.Client({"deregister", "0"}, out), 0) << out;
  for (Host* h : {&b, &d}) {
    EXPECT_TRUE(h->WaitForLine("[SAP] InQ, Alpha @ 00000000:0A4D00018001 deleted,16 hops")) << Logs();
  }
}

}  // namespace
