/*
 * Drives the client operations against an engine on a simulated network and compares three things:
 * the returned result, the log lines in order, and the packets that left. Each test fills a
 * request block, calls Register, QueryAddr or Deregister directly, and where a remote answer
 * matters lets a peer station send it. Log lines double as synchronisation, since the receiver
 * works on its own thread: a test waits for a line before it relies on the receiver's work.
 * Packets and log are cleared between phases so that the counts cover one operation.
 */
#include "engine/client_ops.h"

#include <future>

#include "testing/engine_fixture.h"

namespace {

using namespace enginetest;

class ClientOpsTest : public EngineTest {
 protected:
  // The result starts at 12345, so a test can tell a block that was left alone from one that was
  // given a result.
  SAPRequestBlock Block(const char* name, std::uint8_t machine = kOwn) {
    SAPRequestBlock b{};
    b.result = 12345;
    b.server = MakeEntry(name, machine);
    return b;
  }
  std::vector<std::string> Lines() const { return m_log.All(); }
  static bool IsZero(const IPXAddress& a) { return a == IPXAddress{}; }
};

// The expected order follows Register: its own line, the start of the engine, the InQ entry, the
// general query, the OutQ entry and the broadcast.
TEST_F(ClientOpsTest, AdvertiseRegistrationStartsQueriesAndAdvertises) {
  SAPRequestBlock block = Block("Service");
  ASSERT_EQ(Register(m_engine, &block, kRegisterAdvertise), 0);
  EXPECT_EQ(block.result, 0);
  const auto lines = Lines();
  // At least eight and not exactly eight, because the receiver thread may add lines of its own.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "[SAP] Register Advertise:Service");
  EXPECT_EQ(lines[1], "[SAP] WSAStartup:rc=0 ver req=1.1 high=1.1 agree=1.1 IP framesize=546");
  EXPECT_EQ(lines[2], "[SAP] advertise socket 0x11 opened:bound to 00000001:020000000001");
  EXPECT_EQ(lines[3].rfind("[SAP] created threadID=", 0), 0u);
  EXPECT_EQ(lines[4], "[SAP] InQ, Service @ 00000001:020000000001 added,1 hop(s)");
  EXPECT_EQ(lines[5], "[SAP] Sending general query!");
  EXPECT_EQ(lines[6], "[SAP] OutQ, Service @ 00000001:020000000001 added,1 hop(s)");
  EXPECT_EQ(lines[7], "[SAP] Advertise:Service");
  const auto sent = Sent();
  // Two packets, the query and the broadcast. The new InQ entry is sent to nobody, because
  // PropagateEntry skips the machine that the entry itself names.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].data.size(), 4u);
  EXPECT_EQ(GetBE16(sent[0].data.data()), kSapGeneralQuery);
  EXPECT_TRUE(ipx::IsBroadcastNode(sent[1].destination.node));
  EXPECT_EQ(GetBE16(sent[1].destination.socket), kSapSocket);
  // The 66 bytes are 2 of operation and 64 of entry; the name starts at offset 4, after the 2-byte
  // type, and the hops are the last two bytes, at offset 64.
  ASSERT_EQ(sent[1].data.size(), 66u);
  EXPECT_EQ(GetBE16(sent[1].data.data()), kSapGeneralResponse);
  EXPECT_EQ(GetBE16(sent[1].data.data() + 64), 1);

  // Each registration reports its own OutQ node, so withdrawing one leaves the other alone.
  SAPRequestBlock second = Block("Second");
  ASSERT_EQ(Register(m_engine, &second, kRegisterAdvertise), 1);
  m_net.ClearPackets();
  EXPECT_EQ(Deregister(m_engine, 1), 1);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Sent()[0].data.data() + 4)), "Second");
  // 16 hops mark the service as down; an advertised one carries 1.
  EXPECT_EQ(GetBE16(Sent()[0].data.data() + 64), 16);
  // Two registrations less one leaves one, so the engine must keep running.
  EXPECT_TRUE(m_engine.IsRunning());
}

TEST_F(ClientOpsTest, RegistrationResultsAndCounting) {
  SAPRequestBlock block = Block("Dup");
  ASSERT_EQ(Register(m_engine, &block, kRegisterAdvertise), 0);
  block.result = 77;
  m_log.Clear();
  // The refusal returns before the registration is counted and before the block is written, hence
  // 77 and a count of 1 below.
  EXPECT_EQ(Register(m_engine, &block, kRegisterAdvertise), kResultRefused);  // already in OutQ
  EXPECT_EQ(block.result, 77);
  // The second AddLocalServer finds the name in InQ already and changes nothing, so no added line
  // appears, but the general query still goes out before OutQ refuses the entry.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"[SAP] Register Advertise:Dup", "[SAP] Sending general query!"}));
  EXPECT_EQ(m_engine.Registrations(), 1);

  EXPECT_EQ(Register(m_engine, &block, 2), -1);
  EXPECT_EQ(block.result, -1);
  // The log line tells just the advertise kind apart; every other kind, even an unknown one, is
  // shown as QueryAddr.
  EXPECT_EQ(m_log.Count("[SAP] Register QueryAddr:Dup"), 1u);
  // Unknown kinds count as registrations too: 1 for the service, 1 for kind 2 and 8 here reach the
  // limit of 10.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Register(m_engine, &block, 5), -1);
  EXPECT_EQ(m_engine.Registrations(), 10);
  m_log.Clear();
  block.result = 5;
  // The limit is tested before anything else, so neither a log line nor a result is written.
  EXPECT_EQ(Register(m_engine, &block, kRegisterAdvertise), kResultFull);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(block.result, 5);
}

// The engine starts before the entry is judged, so a refused first registration leaves it running
// with a count of 0; the next one must use it without a second start.
TEST_F(ClientOpsTest, ARefusedFirstRegistrationLeavesTheRunningEngineUsable) {
  SAPRequestBlock nameless = Block("");
  EXPECT_EQ(Register(m_engine, &nameless, kRegisterAdvertise), kResultRefused);
  EXPECT_TRUE(m_engine.IsRunning());
  EXPECT_EQ(m_engine.Registrations(), 0);
  SAPRequestBlock block = Block("Next");
  EXPECT_EQ(Register(m_engine, &block, kRegisterAdvertise), 0);
  EXPECT_EQ(m_log.Count("WSAStartup"), 1u);
  EXPECT_EQ(m_log.Count("bind advertise socket"), 0u);
}

TEST_F(ClientOpsTest, FailedStartsReleaseWhatTheySetUpAndReport) {
  // The SAP socket is already held on this machine.
  ipx::StartupInfo info;
  m_station->Startup(0x0101, info);
  const ipx::Socket holder = m_station->Open();
  IPXAddress sap{};
  PutBE16(sap.socket, kSapSocket);
  // With the number taken, the start gets as far as binding the advertise socket and fails there,
  // after the other socket is already open.
  ASSERT_EQ(m_station->Bind(holder, sap), 0);
  SAPRequestBlock block = Block("Blocked");
  EXPECT_EQ(Register(m_engine, &block, kRegisterAdvertise), kResultNoBind);
  EXPECT_EQ(block.result, 12345);
  EXPECT_TRUE(m_log.WaitFor("[SAP] bind advertise socket 0x"));
  EXPECT_NE(Lines().back().find("failed,rc=10048"), std::string::npos);
  EXPECT_EQ(m_engine.Registrations(), 0);
  m_station->Close(holder);
  // Succeeds on the same engine object just because the failed start closed its sockets and reset
  // its state.
  EXPECT_EQ(Register(m_engine, &block, kRegisterAdvertise), 0);

  // This engine's station refuses at startup, the earliest step, so no socket is ever opened.
  SAPEngine broken([this] {
    const IPXAddress a = NodeAddress(9);
    return std::shared_ptr<ipx::Stack>(m_net.AddStation(a.network, a.node, ipx::kErrSystemNotReady));
  }, [this](const char* line) { m_log.Add(line); });
  EXPECT_EQ(Register(broken, &block, kRegisterQueryAddr), kResultNoNetwork);
  EXPECT_NE(Lines().back().find("WSAStartup:rc=10091"), std::string::npos);
}

TEST_F(ClientOpsTest, ResolutionFromInQSendsNothing) {
  SAPRequestBlock block = Block("Known");
  ASSERT_EQ(Register(m_engine, &block, kRegisterAdvertise), 0);
  m_net.ClearPackets();
  m_log.Clear();
  // An otherwise zero block shows that the name alone is enough and that the address is filled in
  // from InQ.
  SAPRequestBlock ask{};
  std::strcpy(ask.server.name, "Known");
  EXPECT_TRUE(QueryAddr(m_engine, &ask));
  EXPECT_TRUE(ask.server.address == block.server.address);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"[SAP] Address found for Known"}));
}

TEST_F(ClientOpsTest, UnansweredResolutionSendsBothQueriesAndLeavesTheBlock) {
  SAPRequestBlock block = Block("Ghost", 77);
  // The registration succeeds even though the name stays unresolved: Register does not look at
  // what QueryAddr returns.
  ASSERT_EQ(Register(m_engine, &block, kRegisterQueryAddr), 0);
  EXPECT_EQ(block.result, 0);
  EXPECT_EQ(block.server.address.node[5], 77);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(GetBE16(sent[0].data.data()), kSapNearestQuery);
  EXPECT_TRUE(ipx::IsBroadcastNode(sent[0].destination.node));
  EXPECT_EQ(GetBE16(sent[1].data.data()), kSapGeneralQuery);
  EXPECT_EQ(sent[1].destination.node[5], 77);  // the directed query asks the block's machine
  EXPECT_EQ(GetBE16(sent[1].source.socket), kSapSocket);
  EXPECT_EQ(m_log.Count("[SAP] Sending nearest query!"), 1u);
  EXPECT_EQ(m_log.Count("[SAP] Sending specific query!"), 1u);
  EXPECT_EQ(m_log.Count("Address found"), 0u);

  // A late answer for the failed name is not reported by the next resolution.
  PeerAdvertise(MakeEntry("Ghost", kPeer), false, kSapNearestResponse);
  // Waits until the receiver has taken in the answer, so that it comes before the next resolution
  // and not during it.
  ASSERT_TRUE(m_log.WaitFor("[SAP] Ghost @"));
  SAPRequestBlock other = Block("Other", 78);
  EXPECT_FALSE(QueryAddr(m_engine, &other));
  EXPECT_EQ(other.server.address.node[5], 78);
}

// A block that names no single station gets no directed query: it would otherwise go to the
// whole segment, or to nobody, from the socket that every agent listens on.
TEST_F(ClientOpsTest, ADirectedQueryGoesOnlyToASingleStation) {
  // All FF is the broadcast node and all zero names no node; both must be held back.
  for (const std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0x00}}) {
    SAPRequestBlock block = Block("Nowhere");
    std::memset(block.server.address.node, fill, sizeof block.server.address.node);
    m_net.ClearPackets();
    m_log.Clear();
    ASSERT_EQ(Register(m_engine, &block, kRegisterQueryAddr), 0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << int(fill);
    EXPECT_EQ(GetBE16(sent[0].data.data()), kSapNearestQuery);
    // SendQuery logs the directed query before it decides whether to send it, so the line appears
    // although no packet does.
    EXPECT_EQ(m_log.Count("[SAP] Sending specific query!"), 1u);
  }
}

TEST_F(ClientOpsTest, AnAnswerLeftOverFromAnEarlierResolutionNeverAnswersAnother) {
  SAPRequestBlock known = Block("Known");
  ASSERT_EQ(Register(m_engine, &known, kRegisterAdvertise), 0);
  // An answer lands while a resolution is pending, just before it finds its name in InQ.
  m_engine.BeginResolution("Late");
  PeerAdvertise(MakeEntry("Late", kPeer), false, kSapNearestResponse);
  ASSERT_TRUE(m_log.WaitFor("[SAP] Late @"));
  // Machine 0 in the block lets the check below prove that QueryAddr wrote the address.
  SAPRequestBlock ask = Block("Known", 0);
  EXPECT_TRUE(QueryAddr(m_engine, &ask));
  EXPECT_EQ(ask.server.address.node[5], kOwn);
  // EndResolution clears the found address even when the name came from InQ.
  EXPECT_TRUE(IsZero(m_engine.Answer().found));

  SAPRequestBlock unanswered = Block("Nobody", 78);
  EXPECT_FALSE(QueryAddr(m_engine, &unanswered));
  EXPECT_EQ(unanswered.server.address.node[5], 78);
  // One directed query in all: the resolution answered from InQ sent none.
  EXPECT_EQ(m_log.Count("[SAP] Sending specific query!"), 1u);
}

TEST_F(ClientOpsTest, ResolutionWakesWhenTheAnswerArrives) {
  // The time-out is read from the profile at each query, so it has to be written before QueryAddr
  // runs.
  WriteTimeout(Profile(), 30);
  StartOrFail();
  // The peer answers the nearest query as soon as it sees it.
  auto responder = std::async(std::launch::async, [this] {
    std::uint8_t buf[576];
    for (;;) {
      const int n = m_peer->Receive(m_peerSocket, buf);
      // The peer receives the 30-byte IPX header too, so a 4-byte query counts 34 and its
      // operation is at offset 30; anything shorter, an error included, ends the thread.
      if (n < 34) return n;
      if (GetBE16(buf + 30) == kSapNearestQuery) {
        PeerAdvertise(MakeEntry("Remote", kPeer, 3), false, kSapNearestResponse);
        return n;
      }
    }
  });
  SAPRequestBlock block = Block("Remote", 0);
  EXPECT_TRUE(QueryAddr(m_engine, &block));
  EXPECT_EQ(responder.get(), 34);
  EXPECT_EQ(block.server.address.node[5], kPeer);
  // The first query brought an address, so the directed one is skipped.
  EXPECT_EQ(m_log.Count("[SAP] Sending specific query!"), 0u);
  EXPECT_EQ(m_log.Count("[SAP] Address found for Remote"), 1u);
}

// Also shows that node ids go on after a stop: the service had id 0, OutQ was freed, and the new
// registration gets 1.
TEST_F(ClientOpsTest, LastDeregistrationWithdrawsStopsAndLogsInOrder) {
  SAPRequestBlock block = Block("Going");
  ASSERT_EQ(Register(m_engine, &block, kRegisterAdvertise), 0);
  m_net.ClearPackets();
  m_log.Clear();
  EXPECT_EQ(Deregister(m_engine, 0), 0);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(GetBE16(sent[0].data.data() + 64), 16);
  auto lines = Lines();
  // Whether the receiver logs its end depends on where the stop catches it, so its line is taken
  // out before the exact comparison.
  std::erase_if(lines, [](const std::string& l) { return l.find("closing thread") != std::string::npos; });
  // One freed line each for InQ and OutQ; the deregistered line is last because it is logged after
  // the engine has stopped.
  EXPECT_EQ(lines, (std::vector<std::string>{"1 SAPNodes freed!", "1 SAPNodes freed!", "[SAP] Deregistered:0"}));
  // A receiver between two datagrams ends silently; one in its wait logs why it ended.
  EXPECT_LE(m_log.Count("[SAP] closing thread due to socket close!") + m_log.Count("[SAP] closing thread due to select rc="), 1u);
  EXPECT_FALSE(m_engine.IsRunning());

  // A negative id withdraws nothing; counting down never goes below zero.
  m_net.ClearPackets();
  EXPECT_EQ(Deregister(m_engine, -3), -3);
  EXPECT_EQ(m_log.All().back(), "[SAP] Deregistered:-3");
  EXPECT_EQ(m_engine.Registrations(), 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(Advertise(m_engine, 99));

  // The engine starts again after a stop, on a fresh read set.
  ASSERT_EQ(Register(m_engine, &block, kRegisterAdvertise), 1);
  PeerQuery(kSapNearestQuery);
  EXPECT_TRUE(m_log.WaitFor("[SAP] Nearest QueryRsp to:"));
}

}  // namespace
