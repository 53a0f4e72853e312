#include "engine/server_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/log_lines.h"

namespace {

using enginetest::LogLines;

SAPServerEntry Entry(const char* name) {
  SAPServerEntry e{};
  std::strncpy(e.name, name, kSapNameSize - 1);
  return e;
}

class ServerListTest : public ::testing::Test {
 protected:
  LogLines m_log;
  SAPServerList m_list{"OutQ", [this](const char* line) { m_log.Add(line); }};
};

TEST_F(ServerListTest, IdsGrowAcrossFreeAndEndsAreKept) {
  for (const char* name : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(AppendNode(m_list, Entry(name)));
  EXPECT_EQ(m_list.head->id, 0);
  EXPECT_EQ(m_list.tail->id, 4);
  EXPECT_EQ(FindNodeById(m_list, 3), m_list.tail->prev);
  FreeList(m_list);
  EXPECT_EQ(m_log.All().back(), "5 SAPNodes freed!");
  EXPECT_EQ(m_list.head, nullptr);
  ASSERT_TRUE(AppendNode(m_list, Entry("only")));
  EXPECT_EQ(m_list.head, m_list.tail);
  EXPECT_EQ(m_list.head->id, 5);
  EXPECT_EQ(FindNodeById(m_list, 0), nullptr);
}

TEST_F(ServerListTest, RemoveKeepsHeadAndTailRight) {
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(AppendNode(m_list, Entry(name)));
  ASSERT_TRUE(RemoveNode(m_list, Entry("c")));
  EXPECT_STREQ(m_list.tail->packet.entry.name, "b");
  EXPECT_EQ(m_list.tail->next, nullptr);
  ASSERT_TRUE(RemoveNode(m_list, Entry("a")));
  EXPECT_STREQ(m_list.head->packet.entry.name, "b");
  EXPECT_FALSE(RemoveNode(m_list, Entry("zz")));
  ASSERT_TRUE(RemoveNode(m_list, Entry("b")));
  EXPECT_EQ(m_list.head, nullptr);
  EXPECT_EQ(m_list.tail, nullptr);
  FreeList(m_list);
  EXPECT_EQ(m_log.All().back(), "0 SAPNodes freed!");
}

TEST_F(ServerListTest, ADuplicateLinkedWithoutIdIsFoundAfterTheFirstGoes) {
  ASSERT_TRUE(AppendNode(m_list, Entry("twin")));
  ASSERT_TRUE(m_list.LinkWithoutId(Entry("twin")));
  EXPECT_EQ(m_list.Count(), 2u);
  EXPECT_EQ(FindNodeByName(m_list, "twin"), m_list.head);
  ASSERT_TRUE(RemoveNode(m_list, Entry("twin")));
  ASSERT_NE(FindNodeByName(m_list, "twin"), nullptr);
  EXPECT_EQ(FindNodeByName(m_list, "twin")->id, 0);
  EXPECT_EQ(FindNodeById(m_list, 0), m_list.head);
}

TEST_F(ServerListTest, OutOfMemoryLeavesTheListAndIsLogged) {
  const NodeAllocator previous = SetNodeAllocator([]() -> SAPListNode* { return nullptr; });
  const bool appended = AppendNode(m_list, Entry("x"));
  const bool linked = m_list.LinkWithoutId(Entry("y"));
  SetNodeAllocator(previous);
  EXPECT_FALSE(appended);
  EXPECT_FALSE(linked);
  EXPECT_EQ(m_list.Count(), 0u);
  EXPECT_EQ(m_list.nextId, 0);
  EXPECT_EQ(m_log.All(), (std::vector<std::string>{"[SAP] Out of memory on SAPAdvertiseListNode allocation!"}));
}

}  // namespace
