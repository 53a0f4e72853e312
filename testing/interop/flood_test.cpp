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
  orsap_entry home{};
  home.service_type = kSapServiceType;
  std::strcpy(home.name, "Home");
  const std::uint8_t homeNode[6] = {127, 0, 0, 1, 0x80, 0x01};
  std::memcpy(home.node, homeNode, 6);
  home.socket = 0x8001;
  home.hops = 1;
  std::int32_t id = -1;
  ASSERT_EQ(orsap_register(channel, ORSAP_KIND_ADVERTISE, &home, &id, nullptr), ORSAP_OK);
  ASSERT_GE(id, 0);
  orsap_entry ask{};
  std::strcpy(ask.name, "Home");
  std::int32_t ignored = 0;
  ASSERT_EQ(orsap_register(channel, ORSAP_KIND_QUERY_ADDR, &ask, &ignored, nullptr), ORSAP_OK);
  const long rssBefore = RssKiB(server.Pid());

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
  const pid_t flooder = ::fork();
  if (flooder == 0) Flood(segmentPort, victimPort);
  int requests = 0, answered = 0;
  while (::waitpid(flooder, nullptr, WNOHANG) == 0) {
    orsap_entry e{};
    std::strcpy(e.name, "Home");
    int found = 0;
    ++requests;
    if (orsap_query_addr(channel, &e, &found) == ORSAP_OK && found && std::memcmp(e.node, homeNode, 6) == 0) ++answered;
  }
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
  for (const auto& l : lines) refusals += l.find("InQ holds its limit of 2000 servers") != std::string::npos;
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

}  // namespace
