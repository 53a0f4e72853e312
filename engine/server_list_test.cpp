#include "engine/server_list.h"

#include "engine/engine_fixture.h"

namespace {

using namespace enginetest;

class ServerListTest : public EngineTest {};

TEST_F(ServerListTest, IdsGrowAcrossFreeAndEndsAreKept) {
  SAPServerList& list = m_engine.OutQ;
  for (const char* name : {"a", "b", "c", "d", "e"}) ASSERT_EQ(AppendNode(list, MakeEntry(name, 9)), 1);
  EXPECT_EQ(list.head->id, 0);
  EXPECT_EQ(list.tail->id, 4);
  EXPECT_EQ(FindNodeById(list, 3), list.tail->prev);
  FreeList(list);
  EXPECT_EQ(m_log.All().back(), "5 SAPNodes freed!");
  EXPECT_EQ(list.head, nullptr);
  ASSERT_EQ(AppendNode(list, MakeEntry("only", 9)), 1);
  EXPECT_EQ(list.head, list.tail);
  EXPECT_EQ(list.head->id, 5);
  EXPECT_EQ(FindNodeById(list, 0), nullptr);
}

TEST_F(ServerListTest, RemoveKeepsHeadAndTailRight) {
  SAPServerList& list = m_engine.OutQ;
  for (const char* name : {"a", "b", "c"}) AppendNode(list, MakeEntry(name, 9));
  ASSERT_EQ(RemoveNode(list, MakeEntry("c", 9)), 1);
  EXPECT_STREQ(list.tail->packet.entry.name, "b");
  EXPECT_EQ(list.tail->next, nullptr);
  ASSERT_EQ(RemoveNode(list, MakeEntry("a", 9)), 1);
  EXPECT_STREQ(list.head->packet.entry.name, "b");
  EXPECT_EQ(RemoveNode(list, MakeEntry("zz", 9)), 0);
  ASSERT_EQ(RemoveNode(list, MakeEntry("b", 9)), 1);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  FreeList(list);
  EXPECT_EQ(m_log.All().back(), "0 SAPNodes freed!");
}

TEST_F(ServerListTest, AddServerRefusesEmptyAndKnownNamesAndLogsHopsSigned) {
  SAPServerList& list = m_engine.OutQ;
  EXPECT_EQ(AddServer(list, MakeEntry("", 9)), -1);
  EXPECT_TRUE(m_log.All().empty());
  EXPECT_EQ(AddServer(list, MakeEntry("Printer", 9, 1)), 0);
  EXPECT_EQ(m_log.All().back(), "[SAP] OutQ, Printer @ 00000001:020000000009 added,1 hop(s)");
  EXPECT_EQ(AddServer(list, MakeEntry("Printer", 7)), -1);
  EXPECT_EQ(AddServer(list, MakeEntry("printer", 9, 0xFFFF)), 0);
  EXPECT_EQ(m_log.All().back(), "[SAP] OutQ, printer @ 00000001:020000000009 added,-1 hop(s)");
  EXPECT_EQ(DeleteServer(list, MakeEntry("", 9)), 1);
  EXPECT_EQ(DeleteServer(list, MakeEntry("nobody", 9)), 0);
  EXPECT_EQ(DeleteServer(list, MakeEntry("Printer", 9, 16)), 1);
  EXPECT_EQ(m_log.All().back(), "[SAP] OutQ, Printer @ 00000001:020000000009 deleted,16 hops");
  EXPECT_EQ(m_log.All().size(), 3u);
}

TEST_F(ServerListTest, NamesWithoutNulAreTakenAsTheirFortyEightBytes) {
  SAPServerEntry e = MakeEntry("", 9);
  std::memset(e.name, 'x', kSapNameSize);
  ASSERT_EQ(AddServer(m_engine.OutQ, e), 0);
  EXPECT_NE(m_log.All().back().find(std::string(48, 'x') + " @ "), std::string::npos);
  EXPECT_EQ(AddServer(m_engine.OutQ, e), -1);
  EXPECT_NE(FindNodeByName(m_engine.OutQ, std::string(48, 'x')), nullptr);
}

TEST_F(ServerListTest, OutOfMemoryIsLoggedAndInQStillPropagates) {
  StartOrFail();
  {
    std::lock_guard lock(m_engine.m_inqLock);
    AddServer(m_engine.InQ, MakeEntry("other", 3));
  }
  m_net.ClearPackets();
  const NodeAllocator previous = SetNodeAllocator([]() -> SAPListNode* { return nullptr; });
  int rc = 0;
  {
    std::lock_guard lock(m_engine.m_inqLock);
    rc = AddServer(m_engine.InQ, MakeEntry("new", 4));
  }
  SetNodeAllocator(previous);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(m_log.All().back(), "[SAP] Out of memory on SAPAdvertiseListNode allocation!");
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(m_engine.InQ.Count(), 1u);
}

TEST_F(ServerListTest, PropagationSkipsTheServersOwnAndTheAgentsMachine) {
  StartOrFail();
  std::lock_guard lock(m_engine.m_inqLock);
  AddServer(m_engine.InQ, MakeEntry("local-client", kOwn));
  AddServer(m_engine.InQ, MakeEntry("far-a", 3));
  AddServer(m_engine.InQ, MakeEntry("far-b", 4));
  m_net.ClearPackets();

  AddServer(m_engine.InQ, MakeEntry("new-on-3", 3));
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);  // machine 4 only: 3 is the new server's own, 1 is the agent's
  EXPECT_EQ(sent[0].destination.node[5], 4);
  EXPECT_EQ(GetBE16(sent[0].destination.socket), kSapSocket);
  ASSERT_EQ(sent[0].data.size(), 66u);
  EXPECT_EQ(GetBE16(sent[0].data.data()), kSapGeneralResponse);
  m_net.ClearPackets();

  DeleteServer(m_engine.InQ, MakeEntry("far-a", 3, 16));
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);  // new-on-3 shares the deleted server's machine
  EXPECT_EQ(sent[0].destination.node[5], 4);
  EXPECT_EQ(GetBE16(sent[0].data.data() + 64), 16);
}

}  // namespace
