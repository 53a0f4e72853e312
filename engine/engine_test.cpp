/*
 * These tests drive the engine through a simulated network and judge it by return values, log
 * lines and the packets that left. The list tests use two lists: one private to the fixture, whose
 * changes stay local, and the engine's InQ, whose changes are passed on to other machines. The
 * remaining tests cover repeated start and stop, the errors a send can report, and destroying an
 * engine while its receiver is still inside the logger. Packets are cleared after each setup step
 * so that the counts cover only the action under test.
 */
#include "engine/engine.h"

#include <future>
#include <thread>

#include "testing/engine_fixture.h"

namespace {

using namespace enginetest;

class EngineListTest : public EngineTest {
 protected:
  std::size_t KnownCount() {
    return m_engine.WithInQ([](SAPServerList& inq) { return inq.Count(); });
  }
  // The callback writes to the base fixture's log, which is constructed before this list and
  // destroyed after it.
  SAPServerList m_list{"OutQ", [this](const char* line) { m_log.Add(line); }};
};

TEST_F(EngineListTest, AddServerRefusesEmptyAndKnownNamesAndLogsHopsSigned) {
  EXPECT_EQ(AddServer(m_engine, m_list, MakeEntry("", 9)), AddResult::Refused);
  EXPECT_TRUE(m_log.All().empty());
  EXPECT_EQ(AddServer(m_engine, m_list, MakeEntry("Printer", 9, 1)), AddResult::Added);
  EXPECT_EQ(m_log.All().back(), "[SAP] OutQ, Printer @ 00000001:020000000009 added,1 hop(s)");
  // The name alone decides: a different machine, 7 instead of 9, does not make it a new server.
  EXPECT_EQ(AddServer(m_engine, m_list, MakeEntry("Printer", 7)), AddResult::Refused);
  // Names differ by case, so this is a second server. Its hop count 0xFFFF is logged as a signed
  // 16-bit number, -1.
  EXPECT_EQ(AddServer(m_engine, m_list, MakeEntry("printer", 9, 0xFFFF)), AddResult::Added);
  EXPECT_EQ(m_log.All().back(), "[SAP] OutQ, printer @ 00000001:020000000009 added,-1 hop(s)");
  // Deleting an empty name reports success but logs nothing, which the final count of three lines
  // confirms: two additions and one deletion.
  EXPECT_TRUE(DeleteServer(m_engine, m_list, MakeEntry("", 9)));
  EXPECT_FALSE(DeleteServer(m_engine, m_list, MakeEntry("nobody", 9)));
  EXPECT_TRUE(DeleteServer(m_engine, m_list, MakeEntry("Printer", 9, 16)));
  EXPECT_EQ(m_log.All().back(), "[SAP] OutQ, Printer @ 00000001:020000000009 deleted,16 hops");
  EXPECT_EQ(m_log.All().size(), 3u);
}

TEST_F(EngineListTest, NamesWithoutNulAreTakenAsTheirFortyEightBytes) {
  SAPServerEntry e = MakeEntry("", 9);
  // All 48 bytes are filled, so no terminator is left and a reader that looked for one would run
  // on into the address that follows.
  std::memset(e.name, 'x', kSapNameSize);
  ASSERT_EQ(AddServer(m_engine, m_list, e), AddResult::Added);
  EXPECT_NE(m_log.All().back().find(std::string(48, 'x') + " @ "), std::string::npos);
  EXPECT_EQ(AddServer(m_engine, m_list, e), AddResult::Refused);
  EXPECT_NE(FindNodeByName(m_list, std::string(48, 'x')), nullptr);
}

TEST_F(EngineListTest, OutOfMemoryIsLoggedAndInQStillPropagates) {
  StartOrFail();
  Know({MakeEntry("other", 3)});
  m_net.ClearPackets();
  const NodeAllocationCheck previous = SetNodeAllocationCheck([] { return false; });
  const AddResult rc = m_engine.WithInQ([&](SAPServerList& inq) { return AddServer(m_engine, inq, MakeEntry("new", 4)); });
  // Restored straight after the call, so that no later allocation is refused.
  SetNodeAllocationCheck(previous);
  EXPECT_EQ(rc, AddResult::NoMemory);
  EXPECT_EQ(m_log.All().back(), "[SAP] Out of memory on SAPAdvertiseListNode allocation!");
  // Machine 3, known through "other", is told of the new server although no node could be stored
  // for it.
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(KnownCount(), 1u);
}

TEST_F(EngineListTest, PropagationSkipsTheServersOwnAndTheAgentsMachineAndOtherLists) {
  StartOrFail();
  Know({MakeEntry("local-client", kOwn), MakeEntry("far-a", 3), MakeEntry("far-b", 4)});
  m_net.ClearPackets();

  Know({MakeEntry("new-on-3", 3)});
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);  // machine 4 only: 3 is the new server's own, 1 is the agent's
  EXPECT_EQ(sent[0].destination.node[5], 4);
  EXPECT_EQ(GetBE16(sent[0].destination.socket), kSapSocket);
  // Two bytes of operation and one 64-byte entry.
  ASSERT_EQ(sent[0].data.size(), 66u);
  EXPECT_EQ(GetBE16(sent[0].data.data()), kSapGeneralResponse);
  m_net.ClearPackets();

  m_engine.WithInQ([&](SAPServerList& inq) { return DeleteServer(m_engine, inq, MakeEntry("far-a", 3, 16)); });
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);  // new-on-3 shares the deleted server's machine
  EXPECT_EQ(sent[0].destination.node[5], 4);
  // The hops follow 2 bytes of operation, 2 of type, 48 of name and 12 of address, hence offset
  // 64.
  EXPECT_EQ(GetBE16(sent[0].data.data() + 64), 16);
  m_net.ClearPackets();

  // This list is not InQ, so neither the addition nor the deletion may send anything.
  ASSERT_EQ(AddServer(m_engine, m_list, MakeEntry("elsewhere", 5)), AddResult::Added);
  ASSERT_TRUE(DeleteServer(m_engine, m_list, MakeEntry("elsewhere", 5)));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(EngineTest, StopBeforeAnyStartAndASecondStopDoNothing) {
  StopEngine(m_engine);
  EXPECT_TRUE(m_log.All().empty());
  StartOrFail();
  StopEngine(m_engine);
  const std::size_t lines = m_log.All().size();
  StopEngine(m_engine);
  EXPECT_EQ(m_log.All().size(), lines);
  StartOrFail();
  EXPECT_TRUE(m_engine.IsRunning());
}

TEST_F(EngineTest, APacketThatIsNotSentSaysWhy) {
  const std::uint8_t data[600] = {};
  const IPXAddress to = BroadcastAddress();
  const kernel::Result<void> unstarted = SendPacket(m_engine, m_engine.AdvertiseSocket(), to, data, 64);
  ASSERT_FALSE(unstarted);
  EXPECT_EQ(unstarted.error().number, ipx::kErrNotInitialised);
  StartOrFail();
  // Cleared here so that the final count of one shows that the two failed sends put nothing on the
  // wire.
  m_net.ClearPackets();
  const kernel::Result<void> tooLong = SendPacket(m_engine, m_engine.AdvertiseSocket(), to, data, sizeof data);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().number, ipx::kErrMessageSize);
  const kernel::Result<void> closed = SendPacket(m_engine, ipx::kInvalidSocket, to, data, 64);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().number, ipx::kErrNotSocket);
  EXPECT_STREQ(closed.error().operation, "sendto");
  EXPECT_TRUE(SendPacket(m_engine, m_engine.AdvertiseSocket(), to, data, 64));
  EXPECT_EQ(Sent().size(), 1u);
}

// A station that reports each close, so a test knows how far a stop has come.
class ClosesReported final : public ForwardingStack {
 public:
  using ForwardingStack::ForwardingStack;
  int Close(ipx::Socket s) override {
    closed.set_value();
    // A promise can be set only once and a second close would throw, so each close leaves a fresh
    // one. A future taken earlier keeps its own result.
    closed = std::promise<void>();
    return ForwardingStack::Close(s);
  }
  std::promise<void> closed;  // replaced at each close; the test takes each future before
};

// The receiver is held inside the logger while another thread destroys the engine. The first close
// shows that the stop is under way; only then is the logger released to check that its captured
// string is still whole.
TEST_F(EngineTest, TheLoggerOutlivesAReceiverThatIsInsideItWhileTheEngineGoes) {
  auto stack = std::make_shared<ClosesReported>(AddStation(3));
  std::future<void> firstClose = stack->closed.get_future();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> intact{false};
  // The capture is too large to be held inside the function object, so replacing the logger
  // would free it under the running call.
  const std::string tag(200, 't');
  auto engine = std::make_unique<SAPEngine>([stack] { return stack; },
                                            [&, tag](const char* line) {
                                              // Other lines pass straight through. Just one line
                                              // may get further, because setting the promise twice
                                              // would throw.
                                              if (std::string_view(line).find("inside-logger") == std::string_view::npos) return;
                                              entered.set_value();
                                              // The wait is bounded, so a failing test ends
                                              // instead of hanging.
                                              released.wait_for(kLogBound);
                                              intact = tag == std::string(200, 't');
                                            });
  ASSERT_EQ(StartEngine(*engine), 0);
  PeerAdvertise(MakeEntry("inside-logger", kPeer));
  ASSERT_EQ(entered.get_future().wait_for(kLogBound), std::future_status::ready);
  std::thread destroy([&] { engine.reset(); });
  // Not an ASSERT: returning here would destroy a thread that is still joinable, which terminates
  // the program.
  EXPECT_EQ(firstClose.wait_for(kLogBound), std::future_status::ready);
  release.set_value();
  destroy.join();
  EXPECT_TRUE(intact);
}

}  // namespace
