// Two agents on one IPX network, over the dosbox relay and over the serverless loopback
// segment: they register and resolve each other's services, a withdrawal reaches the other,
// and every SAP packet they sent decodes in tshark as what the agent meant to send.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "testing/agent.h"
#include "testing/dosbox_relay.h"
#include "testing/loopback_capture.h"
#include "testing/recording_stack.h"

namespace {

using interop::Agent;
using interop::Block;
using interop::LoopbackCapture;

class SapWireTest : public interop::AgentConfig {
 protected:
  // Registration, resolution, query answer and withdrawal between two agents.
  void RunScenario(Agent& a, Agent& b) {
    SAPRequestBlock beta = Block("Beta", 0xB);
    ASSERT_EQ(Register(b.engine, &beta, kRegisterAdvertise), 0) << b.log.Text();

    SAPRequestBlock ask = Block("Beta", 0);
    std::memset(&ask.server.address, 0, sizeof ask.server.address);
    ASSERT_EQ(Register(a.engine, &ask, kRegisterQueryAddr), 0) << a.log.Text();
    EXPECT_TRUE(ask.server.address == beta.server.address) << a.log.Text();

    SAPRequestBlock alpha = Block("Alpha", 0xA);
    m_alphaId = Register(a.engine, &alpha, kRegisterAdvertise);
    ASSERT_GE(m_alphaId, 0) << a.log.Text();
    ASSERT_TRUE(b.log.WaitFor("[SAP] InQ, Alpha @ 00000001:02000000000A added,1 hop(s)")) << b.log.Text();
    SAPRequestBlock find = Block("Alpha", 0);
    EXPECT_EQ(QueryAddr(b.engine, &find), 1);
    EXPECT_TRUE(find.server.address == alpha.server.address);

    Deregister(a.engine, m_alphaId);
    EXPECT_TRUE(b.log.WaitFor("[SAP] InQ, Alpha @ 00000001:02000000000A deleted,16 hops")) << b.log.Text();
  }

  void Stop(Agent& a, Agent& b) {
    Deregister(a.engine, m_alphaId);
    Deregister(b.engine, 0);
    EXPECT_FALSE(a.engine.IsRunning());
    EXPECT_FALSE(b.engine.IsRunning());
  }

  int m_alphaId = -1;
};

const std::vector<std::string> kFields = {
    "ipx.src.net",        "ipx.src.node",         "ipx.src.socket",        "ipx.dst.net",
    "ipx.dst.node",       "ipx.dst.socket",       "ipxsap.packet_type",    "ipxsap.server.type",
    "ipxsap.server.name", "ipxsap.server.network", "ipxsap.server.node",   "ipxsap.server.socket",
    "ipxsap.server.intermediate_networks"};
// Besides kFields, to tell who sent a captured packet and where it went.
const std::vector<std::string> kPorts = {"udp.srcport", "udp.dstport"};

std::string Hex(const std::uint8_t* p, std::size_t n, const char* separator = "") {
  std::string text;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    text += (i ? separator : "") + std::string(two);
  }
  return text;
}

std::string Joined(const std::vector<std::string>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + values[i];
  return text;
}

// The fields that tshark must show for a datagram as the agent handed it to its IPX station.
LoopbackCapture::Row Expected(const interop::RecordingStack::Sent& sent) {
  LoopbackCapture::Row row;
  row["ipx.src.net"] = "0x" + Hex(sent.source.network, 4);
  row["ipx.src.node"] = Hex(sent.source.node, 6, ":");
  row["ipx.src.socket"] = "0x" + Hex(sent.source.socket, 2);
  row["ipx.dst.net"] = "0x" + Hex(sent.destination.network, 4);
  row["ipx.dst.node"] = Hex(sent.destination.node, 6, ":");
  row["ipx.dst.socket"] = "0x" + Hex(sent.destination.socket, 2);
  const std::uint8_t* d = sent.data.data();
  const std::uint16_t operation = GetBE16(d);
  row["ipxsap.packet_type"] = std::to_string(operation);
  std::vector<std::string> type, name, network, node, socket, hops;
  if (operation == kSapGeneralQuery || operation == kSapNearestQuery) {
    type.push_back("0x" + Hex(d + 2, 2));
  } else {
    for (std::size_t at = 2; at + sizeof(SAPServerEntry) <= sent.data.size(); at += sizeof(SAPServerEntry)) {
      SAPServerEntry e;
      std::memcpy(&e, d + at, sizeof e);
      type.push_back("0x" + Hex(e.serviceType, 2));
      name.emplace_back(EntryName(e));
      network.push_back("0x" + Hex(e.address.network, 4));
      node.push_back(Hex(e.address.node, 6, ":"));
      socket.push_back("0x" + Hex(e.address.socket, 2));
      hops.push_back(std::to_string(GetBE16(e.hops)));
    }
  }
  row["ipxsap.server.type"] = Joined(type);
  row["ipxsap.server.name"] = Joined(name);
  row["ipxsap.server.network"] = Joined(network);
  row["ipxsap.server.node"] = Joined(node);
  row["ipxsap.server.socket"] = Joined(socket);
  row["ipxsap.server.intermediate_networks"] = Joined(hops);
  return row;
}

LoopbackCapture::Row WithoutPorts(LoopbackCapture::Row row) {
  for (const auto& p : kPorts) row.erase(p);
  return row;
}

std::string Describe(const std::vector<LoopbackCapture::Row>& rows) {
  std::string text;
  for (const auto& r : rows) {
    for (const auto& [k, v] : r) text += k + "=" + v + " ";
    text += "\n";
  }
  return text;
}

// The UDP port of a node that is an IPv4 address and port.
std::string PortOf(const ipx::Address& a) { return std::to_string((a.node[4] << 8) | a.node[5]); }

// The captured packets that the test takes, without their UDP ports.
template <typename Take>
std::vector<LoopbackCapture::Row> Select(const std::vector<LoopbackCapture::Row>& rows, Take take) {
  std::vector<LoopbackCapture::Row> out;
  for (const auto& r : rows) {
    if (take(r)) out.push_back(WithoutPorts(r));
  }
  return out;
}

std::vector<LoopbackCapture::Row> ExpectedRows(const std::vector<interop::RecordingStack::Sent>& sent) {
  std::vector<LoopbackCapture::Row> out;
  for (const auto& s : sent) out.push_back(Expected(s));
  return out;
}

// The scenario sent every kind of packet that the comparison is about.
void ExpectEveryKind(const std::vector<interop::RecordingStack::Sent>& a, const std::vector<interop::RecordingStack::Sent>& b) {
  int kinds[4] = {};  // general query, advertisement, query answer, withdrawal; then resolution
  int nearestQuery = 0, nearestAnswer = 0;
  for (const auto* list : {&a, &b}) {
    for (const auto& s : *list) {
      const std::uint16_t op = GetBE16(s.data.data());
      if (op == kSapGeneralQuery) ++kinds[0];
      if (op == kSapGeneralResponse && s.data.size() == kSapResponseSize) ++kinds[GetBE16(s.data.data() + 64) == kHopsDown ? 3 : 1];
      if (op == kSapGeneralResponse && s.data.size() == kSapAnswerSize) ++kinds[2];
      if (op == kSapNearestQuery) ++nearestQuery;
      if (op == kSapNearestResponse) ++nearestAnswer;
    }
  }
  for (const int k : kinds) EXPECT_GT(k, 0);
  EXPECT_GT(nearestQuery, 0);
  EXPECT_GT(nearestAnswer, 0);
}

TEST_F(SapWireTest, AgentsOnTheDosboxRelay) {
  interop::DosboxRelay relay;
  StartRelay(relay);
  if (IsSkipped() || HasFatalFailure()) return;
  std::string why;
  LoopbackCapture capture;
  if (!capture.Start({relay.Port()}, why)) GTEST_SKIP() << why;
  Agent a, b;
  RunScenario(a, b);
  Stop(a, b);
  ASSERT_TRUE(capture.Finish(why)) << why;
  std::vector<std::string> fields = kFields;
  fields.insert(fields.end(), kPorts.begin(), kPorts.end());
  const auto rows = capture.Decode("ipxsap.packet_type", fields, why);
  ASSERT_FALSE(rows.empty()) << why;
  const std::string relayPort = std::to_string(relay.Port());
  const auto sentA = a.stack->SentSoFar(), sentB = b.stack->SentSoFar();
  ExpectEveryKind(sentA, sentB);
  // B came up first, so the relay passed on all of A's packets to B but only B's later ones to A.
  for (const auto& [from, to, all] : {std::tuple{&sentA, &sentB, true}, std::tuple{&sentB, &sentA, false}}) {
    ASSERT_FALSE(from->empty());
    ASSERT_FALSE(to->empty());
    const std::string node = Expected(from->front()).at("ipx.src.node");
    // What the agent sent to the relay is what it meant to send, packet for packet.
    const auto toRelay = Select(rows, [&](const auto& r) { return r.at("udp.dstport") == relayPort && r.at("ipx.src.node") == node; });
    EXPECT_EQ(toRelay, ExpectedRows(*from)) << Describe(rows);
    // What the relay passed on to the other agent is the broadcasts and the packets for it, unchanged.
    const ipx::Address other = to->front().source;
    std::vector<interop::RecordingStack::Sent> forOther;
    for (const auto& s : *from) {
      if (ipx::IsBroadcastNode(s.destination.node) || std::memcmp(s.destination.node, other.node, 6) == 0) forOther.push_back(s);
    }
    const auto relayed = Select(rows, [&](const auto& r) {
      return r.at("udp.srcport") == relayPort && r.at("udp.dstport") == PortOf(other) && r.at("ipx.src.node") == node;
    });
    auto expected = ExpectedRows(forOther);
    if (!all && relayed.size() < expected.size()) expected.erase(expected.begin(), expected.end() - static_cast<long>(relayed.size()));
    EXPECT_FALSE(relayed.empty());
    EXPECT_EQ(relayed, expected) << Describe(rows);
  }
}

TEST_F(SapWireTest, AgentsOnTheLoopbackSegment) {
  const std::uint16_t port = interop::FreeLoopbackUdpPort();
  WriteIpxIni("Port=" + std::to_string(port) + "\n");
  LoopbackCapture capture;
  std::string why;
  if (!capture.Start({port}, why)) GTEST_SKIP() << why;
  Agent a, b;
  RunScenario(a, b);
  Stop(a, b);
  ASSERT_TRUE(capture.Finish(why)) << why;
  const auto rows = capture.Decode("ipxsap.packet_type", kFields, why);
  ASSERT_FALSE(rows.empty()) << why;
  const auto sentA = a.stack->SentSoFar(), sentB = b.stack->SentSoFar();
  ExpectEveryKind(sentA, sentB);
  for (const auto* sent : {&sentA, &sentB}) {
    ASSERT_FALSE(sent->empty());
    const std::string node = Expected(sent->front()).at("ipx.src.node");
    EXPECT_EQ(Select(rows, [&](const auto& r) { return r.at("ipx.src.node") == node; }), ExpectedRows(*sent)) << Describe(rows);
  }
}

}  // namespace
