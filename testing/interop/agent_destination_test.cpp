// An agent's destinations on the segment: servers learnt at nodes naming no single station (its
// broadcast address, port 0, the shared port) are sent nothing when it passes a change on, and
// a segment port that another program holds is named in the log with its holder.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/sap.h"
#include "testing/agent.h"
#include "testing/dosbox_relay.h"
#include "platform/ipx/ipx.h"

namespace {

using interop::Agent;
using interop::Block;

class AgentDestinationTest : public interop::AgentConfig {};

TEST_F(AgentDestinationTest, NodesNamingNoSingleStationAreNeverSentTo) {
  const std::uint16_t segment = interop::FreeLoopbackUdpPort();
  WriteIpxIni("Port=" + std::to_string(segment) + "\n");
  Agent a;
  SAPRequestBlock alpha = Block("Alpha", 0xA);
  ASSERT_GE(Register(a.engine, &alpha, kRegisterAdvertise), 0) << a.log.Text();

  // A peer of the segment advertises three servers at such nodes, from its own address.
  const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads the port back, because the peer's IPX
  // node is built from it.
  ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const std::uint16_t own = ntohs(at.sin_port);
  const auto hi = [](std::uint16_t p) { return static_cast<std::uint8_t>(p >> 8); };
  const auto lo = [](std::uint16_t p) { return static_cast<std::uint8_t>(p); };
  const struct {
    const char* name;
    std::uint8_t node[6];
  } servers[] = {
      {"Everyone", {127, 255, 255, 255, hi(own), lo(own)}},
      {"Port Zero", {127, 0, 0, 1, 0, 0}},
      {"Shared Port", {127, 0, 0, 1, hi(segment), lo(segment)}},
  };
  // After the IPX header come 2 bytes of operation and 64 bytes per entry, so three servers take 2
  // + 64 * 3 = 194 bytes.
  std::vector<std::uint8_t> packet(ipx::kHeaderSize + 2 + 64 * std::size(servers));
  ipx::Header h;
  h.length = static_cast<std::uint16_t>(packet.size());
  std::memset(h.destination.node, 0xFF, 6);
  ipx::SetSocketNumber(h.destination, kSapSocket);
  // The source node matches the address and port that the socket is really bound to, so only the
  // advertised nodes are unusual.
  const std::uint8_t source[6] = {127, 0, 0, 1, hi(own), lo(own)};
  std::memcpy(h.source.node, source, 6);
  ipx::SetSocketNumber(h.source, kSapSocket);
  ipx::EncodeHeader(h, packet.data());
  PutBE16(packet.data() + ipx::kHeaderSize, kSapGeneralResponse);
  for (std::size_t i = 0; i < std::size(servers); ++i) {
    SAPServerEntry e{};
    PutBE16(e.serviceType, kSapServiceType);
    std::strncpy(e.name, servers[i].name, kSapNameSize - 1);
    std::memcpy(e.address.node, servers[i].node, 6);
    PutBE16(e.address.socket, 0x8001);
    PutBE16(e.hops, 1);
    std::memcpy(packet.data() + ipx::kHeaderSize + 2 + 64 * i, &e, sizeof e);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  ASSERT_EQ(::inet_pton(AF_INET, "127.255.255.255", &to.sin_addr), 1);
  to.sin_port = htons(segment);
  ASSERT_EQ(::sendto(peer, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(packet.size()));
  ::close(peer);
  // Each server must appear in the log before Beta is registered. Otherwise the check below could
  // pass merely because the agent did not know these servers yet.
  for (const auto& server : servers)
    ASSERT_TRUE(a.log.WaitFor(std::string(", ") + server.name + " @ ")) << a.log.Text();

  // A new service is passed on to the servers known: to none of these.
  SAPRequestBlock beta = Block("Beta", 0xB);
  ASSERT_GE(Register(a.engine, &beta, kRegisterAdvertise), 0) << a.log.Text();
  for (const auto& sent : a.stack->SentSoFar()) {
    // Packets to the broadcast node are meant for the whole segment and are left out; the
    // comparison covers only packets addressed to a particular node.
    if (ipx::IsBroadcastNode(sent.destination.node)) continue;
    for (const auto& server : servers)
      EXPECT_NE(std::memcmp(sent.destination.node, server.node, 6), 0) << server.name << " was sent to";
  }
  Deregister(a.engine, 0);
}


TEST_F(AgentDestinationTest, ASegmentPortHeldByAnotherProgramIsNamedInTheLog) {
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  // The zeroed address binds the port on all local addresses, and no reuse option is set, so a
  // later bind to the same port fails. The holder stays open until the checks are done.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const std::uint16_t port = ntohs(at.sin_port);
  WriteIpxIni("Port=" + std::to_string(port) + "\n");
  Agent a;
  SAPRequestBlock alpha = Block("Alpha", 0xA);
  EXPECT_EQ(Register(a.engine, &alpha, kRegisterAdvertise), kResultNoNetwork);
  EXPECT_EQ(a.log.Count("[SAP] WSAStartup:rc=10048"), 1u) << a.log.Text();
  EXPECT_EQ(a.log.Count("[SAP] The segment's UDP port " + std::to_string(port) + " is held by another program"), 1u)
      << a.log.Text();
  // The test itself holds the port, so the process named in the log must be its own.
  EXPECT_EQ(a.log.Count("process " + std::to_string(::getpid()) + " "), 1u) << a.log.Text();
  ::close(holder);
}

}  // namespace
