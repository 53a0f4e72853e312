/*
 * Drives a running engine over an in-memory IPX network and checks what its receiver does with
 * queries, advertisements, responses and malformed datagrams, and that slow sends keep neither InQ
 * nor the receiver from other work. The first group shares a fixture: a test fills InQ, sends
 * datagrams as the peer, waits until they are handled, then reads the packets sent and the log
 * lines. The propagation tests build their own engine over a stack that holds one destination's
 * sends at a gate. While a send is held there, another thread or the peer must still be served,
 * and only then is the gate opened.
 */
#include "engine/inbound.h"

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <random>

#include "testing/engine_fixture.h"

namespace {

using namespace enginetest;

// Starts the engine before each test. InQ then holds only what the test puts there or what the
// peer's datagrams add.
class InboundTest : public EngineTest {
 protected:
  void SetUp() override { StartOrFail(); }
  // Adds srv0 to srv(n-1) in that order under a single hold of InQ. Tests rely on the order: srv0
  // is expected first in every answer. With n = 0 nothing is added.
  void KnowServers(int n) {
    m_engine.WithInQ([&](SAPServerList& inq) {
      for (int i = 0; i < n; ++i) AddServer(m_engine, inq, MakeEntry(("srv" + std::to_string(i)).c_str(), kOwn));
    });
  }
  // Answers the engine sent to the peer, after every datagram sent so far was handled.
  std::vector<ipx::LocalNetwork::Packet> Answers() {
    // The engine answers on its receiver thread, so reading the sent packets before this wait
    // could miss answers still to come.
    Sync();
    std::vector<ipx::LocalNetwork::Packet> out;
    for (auto& p : Sent()) {
      // The peer is told by the last byte of its node alone, so test machines need distinct last
      // bytes. The socket check leaves out traffic to the peer's other sockets.
      if (p.destination.node[5] == kPeer && GetBE16(p.destination.socket) == kSapSocket) out.push_back(p);
    }
    return out;
  }
};

// Seven entries fit in one answer. The cases cover no server (no packet at all), one full answer,
// one entry over (8 gives 7 + 1) and two full answers.
TEST_F(InboundTest, GeneralQueryGetsAllOfInQInFullSevenSlotAnswers) {
  const struct {
    int known;
    std::size_t packets;
    std::size_t lastEntries;
  } cases[] = {{0, 0, 0}, {7, 1, 7}, {8, 2, 1}, {14, 2, 7}};
  for (const auto& c : cases) {
    // Each case starts from an empty list; otherwise the servers of the case before would be
    // counted too.
    m_engine.WithInQ([](SAPServerList& inq) { FreeList(inq); });
    KnowServers(c.known);
    m_net.ClearPackets();
    PeerQuery(kSapGeneralQuery);
    auto answers = Answers();
    ASSERT_EQ(answers.size(), c.packets) << c.known;
    // With no answers there is no last packet to look at, and answers.back() below needs one.
    if (c.packets == 0) continue;
    for (auto& a : answers) {
      ASSERT_EQ(a.data.size(), kSapAnswerSize);
      EXPECT_EQ(GetBE16(a.data.data()), kSapGeneralResponse);
    }
    const auto& last = answers.back().data;
    for (std::ptrdiff_t slot = 0; slot < 7; ++slot) {
      // Slot k covers the 64 bytes from 2 + 64k, after the two-byte operation: slot 0 is bytes 2
      // to 65, slot 6 is bytes 386 to 449. For 8 known servers the last answer must fill slot 0
      // and leave slots 1 to 6 all zero.
      const bool empty = std::all_of(last.begin() + 2 + 64 * slot, last.begin() + 2 + 64 * (slot + 1),
                                     [](std::uint8_t b) { return b == 0; });
      EXPECT_EQ(empty, static_cast<std::size_t>(slot) >= c.lastEntries) << c.known << " slot " << slot;
    }
    // The name starts at byte 4: two bytes of operation, then two of service type.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answers[0].data.data() + 4)), "srv0");
  }
  EXPECT_TRUE(m_log.WaitFor("[SAP] General Query Rsp to: 00000001:020000000002:0452"));
}

TEST_F(InboundTest, ALongAnswerLeavesWhileOthersUseInQ) {
  // Beyond its first datagrams an answer is paced; the window thread's requests use InQ
  // meanwhile instead of waiting for the whole answer to leave.
  constexpr int kKnown = 20000;
  // Rounds up: (20000 + 6) / 7 = 2858 datagrams, 2857 full ones and a last one with a single
  // entry.
  constexpr std::size_t kDatagrams = (kKnown + 6) / 7;
  KnowServers(kKnown);
  m_net.ClearPackets();
  m_log.Clear();  // the waits below read every line at each new one
  PeerQuery(kSapGeneralQuery);
  // Waits until the answer is well under way but far from complete, so that the request below
  // falls in the middle of it.
  ASSERT_TRUE(m_net.WaitForPackets(100, std::chrono::seconds(30)));
  bool found = false;
  std::size_t sentMeanwhile = 0;
  // The packets are counted inside the hold of InQ. Had the answer kept InQ to its end, this would
  // run only after the last datagram and the count could not be below kDatagrams.
  m_engine.WithInQ([&](SAPServerList& inq) {
    found = FindNodeByName(inq, "srv19999") != nullptr;
    sentMeanwhile = m_net.PacketCount();
  });
  EXPECT_TRUE(found);
  EXPECT_LT(sentMeanwhile, kDatagrams);
  EXPECT_EQ(Answers().size(), kDatagrams);
  EXPECT_EQ(m_log.Count("General Query Rsp"), 1u);  // one line for the whole answer
}

TEST_F(InboundTest, NearestQueryGetsTheHeadAndOtherTypesNothing) {
  KnowServers(3);
  m_net.ClearPackets();
  PeerQuery(kSapNearestQuery);
  // Neither 0xFFFF nor 0x0004 is the service type served here, so of the three queries only the
  // first may be answered.
  PeerQuery(kSapGeneralQuery, 0xFFFF);
  PeerQuery(kSapNearestQuery, 0x0004);
  auto answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].data.size(), kSapAnswerSize);
  EXPECT_EQ(GetBE16(answers[0].data.data()), kSapNearestResponse);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answers[0].data.data() + 4)), "srv0");
  // A nearest answer has the full size but one entry: bytes 2 to 65 hold it, and everything from
  // byte 66 on must be zero.
  EXPECT_TRUE(std::all_of(answers[0].data.begin() + 66, answers[0].data.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(m_log.Count("[SAP] Nearest QueryRsp to: 00000001:020000000002:0452"), 1u);
}

TEST_F(InboundTest, BroadcastsAddAndDeleteServersOnceAndPropagate) {
  // Gives the engine a known machine other than the advertiser, at node 5, to which changes can be
  // passed on.
  Know({MakeEntry("watcher", 5)});
  m_net.ClearPackets();
  PeerAdvertise(MakeEntry("Plotter", kPeer));
  // The same advertisement again changes nothing: it must neither log a second "added" line nor be
  // passed on.
  PeerAdvertise(MakeEntry("Plotter", kPeer));
  Sync();
  EXPECT_EQ(m_log.Count("[SAP] InQ, Plotter @ 00000001:020000000002 added,1 hop(s)"), 1u);
  // A hop count of 16 marks a server as down. For a known server it deletes the entry; for one InQ
  // does not hold it must leave no trace in the log.
  PeerAdvertise(MakeEntry("Plotter", kPeer, 16));
  PeerAdvertise(MakeEntry("Unknown", kPeer, 16));
  Sync();
  EXPECT_EQ(m_log.Count("[SAP] InQ, Plotter @ 00000001:020000000002 deleted,16 hops"), 1u);
  EXPECT_EQ(m_log.Count("Unknown"), 0u);
  std::vector<std::uint16_t> toWatcher;
  for (auto& p : Sent()) {
    // Picks the datagrams to the watcher with exactly one entry (2 + 64 = 66 bytes) that name
    // Plotter. The entry's last two bytes, at 64, are its hop count.
    if (p.destination.node[5] == 5 && p.data.size() == 66 && std::string(reinterpret_cast<const char*>(p.data.data() + 4)) == "Plotter") {
      toWatcher.push_back(GetBE16(p.data.data() + 64));
    }
  }
  // Four advertisements lead to just two messages: the addition at 1 hop and the deletion at 16.
  // The repeat and the unknown server are not passed on.
  EXPECT_EQ(toWatcher, (std::vector<std::uint16_t>{1, 16}));
}

TEST_F(InboundTest, ResponsesCompleteAPendingResolutionAndDownOnesAreIgnored) {
  m_engine.BeginResolution("Wanted");
  PeerAdvertise(MakeEntry("Wanted", kPeer, 16), false);
  PeerAdvertise(MakeEntry("Wanted", kPeer, 16), true, kSapNearestResponse);
  Sync();
  // Both datagrams named the wanted server but at 16 hops, so the resolution must still be open,
  // whichever response operation carried them.
  EXPECT_EQ(m_engine.Answer().nFlag, 0);
  SAPServerEntry wanted = MakeEntry("Wanted", kPeer, 2);
  PeerAdvertise(wanted, false, kSapNearestResponse);
  ASSERT_TRUE(m_log.WaitFor("[SAP] Wanted @ 00000001:020000000002 query rsp,2 hop(s)"));
  const SAPEngine::AnswerState answer = m_engine.Answer();
  EXPECT_EQ(answer.nFlag, 1);
  EXPECT_FALSE(answer.bPending);
  EXPECT_TRUE(answer.found == wanted.address);
  // A second resolution for a name InQ already holds completes without adding anything.
  m_engine.BeginResolution("Wanted");
  PeerAdvertise(wanted, false);
  Sync();
  EXPECT_EQ(m_engine.Answer().nFlag, 1);
  // Still one line after the second resolution: the answer was completed from a response, but InQ
  // was not added to again.
  EXPECT_EQ(m_log.Count("query rsp"), 1u);
  m_engine.WithInQ([](SAPServerList& inq) {
    ASSERT_NE(FindNodeByName(inq, "Wanted"), nullptr);
    // An entry learned from a response carries id 0.
    EXPECT_EQ(FindNodeByName(inq, "Wanted")->id, 0);
  });
}

TEST_F(InboundTest, EntryWalkSkipsOtherTypesStopsAtSevenAndAtTheBytesHeld) {
  // Room for eight entries, one more than an answer's seven slots, so that the walk has a real
  // eighth entry it must not reach.
  std::uint8_t packet[2 + 64 * 8] = {};
  PutBE16(packet, kSapGeneralResponse);
  for (int k = 0; k < 8; ++k) {
    // Only walk0 has another service type. It must be skipped without ending the walk, so walk1 to
    // walk6 are still learned.
    SAPServerEntry e = MakeEntry(("walk" + std::to_string(k)).c_str(), 50, 1, k == 0 ? 0x0004 : kSapServiceType);
    std::memcpy(packet + 2 + 64 * k, &e, 64);
  }
  PeerSend(packet, sizeof packet, BroadcastAddress());
  // A response cut inside its first entry: the entry is not looked at.
  std::uint8_t cut[2 + 40] = {};
  PutBE16(cut, kSapGeneralResponse);
  SAPServerEntry partial = MakeEntry("partial", 51);
  // These 40 bytes include the service type and the whole name, so an entry read despite the cut
  // would show up in the log as "partial".
  std::memcpy(cut + 2, &partial, 40);
  PeerSend(cut, sizeof cut, BroadcastAddress());
  Sync();
  EXPECT_EQ(m_log.Count("walk0"), 0u);
  for (int k = 1; k < 7; ++k) EXPECT_EQ(m_log.Count("walk" + std::to_string(k) + " "), 1u) << k;
  EXPECT_EQ(m_log.Count("walk7"), 0u);
  EXPECT_EQ(m_log.Count("partial"), 0u);
}

TEST_F(InboundTest, AnyDatagramIsHandledOrPassedOverAndTheEngineGoesOn) {
  // Gives the final nearest query something to answer, so that silence there can only count as a
  // failure.
  KnowServers(1);
  // The fixed seed makes each run send the same datagrams, so a failure can be repeated.
  std::mt19937 random(1234);
  std::uint8_t bytes[700];
  for (int i = 0; i < 3000; ++i) {
    const std::size_t length = random() % sizeof bytes;
    for (std::size_t j = 0; j < length; ++j) bytes[j] = static_cast<std::uint8_t>(random());
    // Every second datagram gets a header that reaches the SAP socket: broadcast node at bytes 10
    // to 15 and socket 0x0452 at 16. The length field claims 30 to 629 bytes whatever the real
    // length is. Bytes set beyond length are not sent.
    if (length >= 4 && i % 2 == 0) {
      bytes[0] = bytes[1] = 0xFF;  // well-formed headers with lying lengths and random SAP data
      PutBE16(bytes + 2, static_cast<std::uint16_t>(30 + random() % 600));
      std::memset(bytes + 10, 0xFF, 6);
      bytes[16] = 0x04;
      bytes[17] = 0x52;
      // The IPX header takes 30 bytes and the SAP operation two, so byte 32 is the service type.
      // Setting it gets random entries past the type check.
      if (length >= 34) PutBE16(bytes + 32, kSapServiceType);
    }
    m_net.Inject(*m_station, std::span<const std::uint8_t>(bytes, length));
  }
  m_net.ClearPackets();
  PeerQuery(kSapNearestQuery);
  EXPECT_FALSE(Answers().empty());
}

}  // namespace

namespace {

// A stack whose sends to one machine wait at a gate until the test opens it.
class GatedStack final : public ForwardingStack {
 public:
  // Pass bArmed as false when sends to the gated node must go through during set-up; Arm() then
  // closes the gate later.
  GatedStack(std::shared_ptr<ipx::Station> station, const IPXAddress& gated, bool bArmed = true)
      : ForwardingStack(std::move(station)), m_gated(gated), m_bArmed(bArmed) {}
  int SendTo(ipx::Socket s, std::span<const std::uint8_t> data, const ipx::Address& to) override {
    // Compares the node only, not network or socket, so a broadcast address works as the gated one
    // too. Sends to other nodes never touch the mutex.
    if (m_bArmed && std::memcmp(to.node, m_gated.node, sizeof to.node) == 0) {
      std::unique_lock lock(m_mutex);
      m_bWaiting = true;
      m_cv.notify_all();
      // Waiting releases the mutex, so AwaitWaitingSend and OpenGate can run meanwhile. Once open,
      // the gate stays open and later sends pass straight through.
      m_cv.wait(lock, [this] { return m_bOpen; });
    }
    return ForwardingStack::SendTo(s, data, to);
  }
  bool AwaitWaitingSend() {
    std::unique_lock lock(m_mutex);
    // The limit turns a send that never comes into a failed test instead of a hang. The flag is
    // never reset, so this also returns true after the send has gone on.
    return m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_bWaiting; });
  }
  // Sends pass until the gate is armed.
  void Arm() { m_bArmed = true; }
  void OpenGate() {
    std::lock_guard lock(m_mutex);
    m_bOpen = true;
    m_cv.notify_all();
  }

 private:
  const IPXAddress m_gated;
  // Atomic because the test arms the gate while engine threads read this in SendTo without the
  // mutex.
  std::atomic<bool> m_bArmed;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bWaiting = false;
  bool m_bOpen = false;
};

// Passing a change on to every known machine takes a send each; requests meanwhile use InQ
// instead of waiting for the last send.
TEST(PropagationTest, RequestsUseInQWhileAChangeIsPassedOn) {
  constexpr std::uint8_t kOwn = 1, kPeer = 2, kSlow = 3;
  ipx::LocalNetwork net;
  const IPXAddress own = NodeAddress(kOwn), peerAddress = NodeAddress(kPeer);
  auto gate = std::make_shared<GatedStack>(net.AddStation(own.network, own.node), NodeAddress(kSlow));
  kernel::testing::TempFolder dir{"orsap-engine"};
  WriteTimeout(dir.Path() / "ORSAP.INI", 0);
  LogLines log;
  SAPEngine engine([gate] { return gate; }, [&log](const char* line) { log.Add(line); });
  engine.SetProfile((dir.Path() / "ORSAP.INI").string());
  ASSERT_EQ(StartEngine(engine), 0);
  // Makes the slow machine known before the change arrives. Its send is the one that stops at the
  // gate.
  engine.WithInQ([&](SAPServerList& inq) {
    engine.NoteSender(NodeAddress(kSlow));
    AddServer(engine, inq, MakeEntry("Slow", kSlow));
  });

  auto peer = net.AddStation(peerAddress.network, peerAddress.node);
  ipx::StartupInfo info;
  peer->Startup(0x0101, info);
  const ipx::Socket socket = peer->Open();
  IPXAddress bind{};
  PutBE16(bind.socket, kSapSocket);
  peer->Bind(socket, bind);
  peer->SetOption(socket, ipx::Option::Broadcast, true);
  SAPPacket advert{};
  PutBE16(advert.operation, kSapGeneralResponse);
  advert.entry = MakeEntry("New", kPeer);
  peer->SendTo(socket, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&advert), sizeof advert),
               BroadcastAddress());

  ASSERT_TRUE(gate->AwaitWaitingSend());  // the change is on its way to the slow machine
  // Runs on a thread of its own so that the wait for it can be limited: if InQ is held during the
  // send, the lookup would block the test itself.
  auto lookup = std::async(std::launch::async, [&] {
    return engine.WithInQ([](SAPServerList& inq) { return FindNodeByName(inq, "New") != nullptr; });
  });
  const bool bServed = lookup.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Opened before the result is judged: if the lookup is stuck behind the held send, lookup.get()
  // could not return while the gate is shut.
  gate->OpenGate();
  EXPECT_TRUE(bServed) << "a request waited for InQ while the change was passed on";
  EXPECT_TRUE(lookup.get());
  StopEngine(engine);
}

// A registration passes its service on to every station it knows; requests meanwhile use InQ
// instead of waiting for the last send.
TEST(PropagationTest, RequestsUseInQWhileARegistrationIsPassedOn) {
  constexpr std::uint8_t kOwn = 1, kSlow = 3;
  ipx::LocalNetwork net;
  const IPXAddress own = NodeAddress(kOwn);
  auto gate = std::make_shared<GatedStack>(net.AddStation(own.network, own.node), NodeAddress(kSlow));
  kernel::testing::TempFolder dir{"orsap-engine"};
  WriteTimeout(dir.Path() / "ORSAP.INI", 0);
  SAPEngine engine([gate] { return gate; }, [](const char*) {});
  engine.SetProfile((dir.Path() / "ORSAP.INI").string());
  ASSERT_EQ(StartEngine(engine), 0);
  engine.WithInQ([&](SAPServerList& inq) {
    engine.NoteSender(NodeAddress(kSlow));
    AddServer(engine, inq, MakeEntry("Slow", kSlow));
  });
  SAPRequestBlock block{};
  block.server = MakeEntry("Mine", kOwn);
  // Register may itself sit in the gated send, so it gets its own thread and its result is
  // collected only after the gate opens.
  auto registration = std::async(std::launch::async, [&] { return Register(engine, &block, kRegisterAdvertise); });
  ASSERT_TRUE(gate->AwaitWaitingSend());  // the service is on its way to the slow machine
  auto lookup = std::async(std::launch::async, [&] {
    return engine.WithInQ([](SAPServerList& inq) { return FindNodeByName(inq, "Mine") != nullptr; });
  });
  // Taken while the gate is still shut. A lookup that is ready here proves that "Mine" was in InQ
  // and InQ was free before the registration's sends were done.
  const bool bServed = lookup.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  gate->OpenGate();
  EXPECT_TRUE(bServed) << "a request waited for InQ while a registration was passed on";
  EXPECT_TRUE(lookup.get());
  EXPECT_GE(registration.get(), 0);
  StopEngine(engine);
}

// The receiver takes the engine lock on every loop; an advertisement held in its send kept the
// receiver from every datagram until the send ended.
TEST(PropagationTest, TheReceiverAnswersWhileAnAdvertisementIsSent) {
  constexpr std::uint8_t kOwn = 1, kPeer = 2;
  ipx::LocalNetwork net;
  const IPXAddress own = NodeAddress(kOwn), peerAddress = NodeAddress(kPeer);
  // The gate is for broadcasts and starts disarmed, so broadcasts sent before Arm() pass and only
  // the later advertisement is held.
  auto gate = std::make_shared<GatedStack>(net.AddStation(own.network, own.node), BroadcastAddress(), false);
  kernel::testing::TempFolder dir{"orsap-engine"};
  WriteTimeout(dir.Path() / "ORSAP.INI", 0);
  LogLines log;
  SAPEngine engine([gate] { return gate; }, [&log](const char* line) { log.Add(line); });
  engine.SetProfile((dir.Path() / "ORSAP.INI").string());
  SAPRequestBlock block{};
  block.server = MakeEntry("Mine", kOwn);
  const int id = Register(engine, &block, kRegisterAdvertise);
  ASSERT_GE(id, 0);

  gate->Arm();
  auto advertisement = std::async(std::launch::async, [&] { return Advertise(engine, id); });
  ASSERT_TRUE(gate->AwaitWaitingSend());  // the advertisement is in its send
  auto peer = net.AddStation(peerAddress.network, peerAddress.node);
  ipx::StartupInfo info;
  peer->Startup(0x0101, info);
  const ipx::Socket socket = peer->Open();
  IPXAddress bind{};
  PutBE16(bind.socket, kSapSocket);
  peer->Bind(socket, bind);
  std::uint8_t query[4];
  PutBE16(query, kSapNearestQuery);
  PutBE16(query + 2, kSapServiceType);
  // The receiver may be past its lock for the first; the second needs another turn of its loop.
  peer->SendTo(socket, query, own);
  peer->SendTo(socket, query, own);
  // Both answers must be logged while the advertisement is still held. Answers to the peer are not
  // gated, as only the broadcast node is.
  const bool bAnswered = log.WaitFor("[SAP] Nearest QueryRsp to: 00000001:020000000002:0452", 2);
  gate->OpenGate();
  EXPECT_TRUE(bAnswered) << "the receiver waited for an advertisement's send";
  // Once released, the held advertisement must still complete and report success.
  EXPECT_TRUE(advertisement.get());
  StopEngine(engine);
}

}  // namespace
