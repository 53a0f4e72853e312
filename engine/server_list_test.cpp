/*
 * Exercises the server list in two ways. The fixture's tests build lists of a few nodes, with the
 * log lines captured, and check the ends, the ids, the resume point, duplicate names and failed
 * allocations. The last test drives a list and a plain vector through the same generated steps and
 * compares the two at intervals, so the vector serves as the definition of the right order and of
 * which node counts as first.
 */
#include "engine/server_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testing/log_lines.h"

namespace {

using enginetest::LogLines;

// Copies at most 47 characters into a zeroed record, so the name always ends in a NUL. The address
// stays all zero, which puts every entry of these tests on the same machine.
SAPServerEntry Entry(const char* name) {
  SAPServerEntry e{};
  std::strncpy(e.name, name, kSapNameSize - 1);
  return e;
}

class ServerListTest : public ::testing::Test {
 protected:
  LogLines m_log;
  // Declared after m_log, so the log exists before the list can write to it and outlives the list.
  SAPServerList m_list{"OutQ", [this](const char* line) { m_log.Add(line); }};
};

TEST_F(ServerListTest, IdsGrowAcrossFreeAndEndsAreKept) {
  for (const char* name : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(AppendNode(m_list, Entry(name)));
  EXPECT_EQ(m_list.head->id, 0);
  EXPECT_EQ(m_list.tail->id, 4);
  // The ids run from 0 to 4, so id 3 is d, the node before the tail.
  EXPECT_EQ(FindNodeById(m_list, 3), m_list.tail->prev);
  FreeList(m_list);
  EXPECT_EQ(m_log.All().back(), "5 SAPNodes freed!");
  EXPECT_EQ(m_list.head, nullptr);
  ASSERT_TRUE(AppendNode(m_list, Entry("only")));
  EXPECT_EQ(m_list.head, m_list.tail);
  // Five appends used ids 0 to 4 and freeing them did not turn the counter back, so the next node
  // gets 5 and a search for 0 finds nothing.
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
  // Removing the only node left must clear both ends, not just one of them.
  ASSERT_TRUE(RemoveNode(m_list, Entry("b")));
  EXPECT_EQ(m_list.head, nullptr);
  EXPECT_EQ(m_list.tail, nullptr);
  FreeList(m_list);
  EXPECT_EQ(m_log.All().back(), "0 SAPNodes freed!");
}

// A search that resumes where it stopped must never resume in a node the list has freed.
TEST_F(ServerListTest, TheResumePointLeavesEveryNodeThatIsFreed) {
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(AppendNode(m_list, Entry(name)));
  EXPECT_EQ(m_list.ResumePoint(), nullptr);
  // The search is parked on b. Removing b moves it to c, removing a leaves it there, and removing
  // c, the tail, leaves null.
  m_list.SetResumePoint(m_list.head->next);
  ASSERT_TRUE(RemoveNode(m_list, Entry("b")));
  ASSERT_NE(m_list.ResumePoint(), nullptr);
  EXPECT_STREQ(m_list.ResumePoint()->packet.entry.name, "c");
  ASSERT_TRUE(RemoveNode(m_list, Entry("a")));
  EXPECT_STREQ(m_list.ResumePoint()->packet.entry.name, "c");
  ASSERT_TRUE(RemoveNode(m_list, Entry("c")));
  EXPECT_EQ(m_list.ResumePoint(), nullptr);
  for (const char* name : {"d", "e"}) ASSERT_TRUE(AppendNode(m_list, Entry(name)));
  m_list.SetResumePoint(m_list.tail);
  FreeList(m_list);
  EXPECT_EQ(m_list.ResumePoint(), nullptr);
}

TEST_F(ServerListTest, ADuplicateLinkedWithoutIdIsFoundAfterTheFirstGoes) {
  ASSERT_TRUE(AppendNode(m_list, Entry("twin")));
  ASSERT_TRUE(m_list.LinkWithoutId(Entry("twin")));
  EXPECT_EQ(m_list.Count(), 2u);
  EXPECT_EQ(FindNodeByName(m_list, "twin"), m_list.head);
  ASSERT_TRUE(RemoveNode(m_list, Entry("twin")));
  ASSERT_NE(FindNodeByName(m_list, "twin"), nullptr);
  // Both twins carry id 0, one as the first append and one for want of an id, so the survivor
  // answers to the name and to id 0 alike.
  EXPECT_EQ(FindNodeByName(m_list, "twin")->id, 0);
  EXPECT_EQ(FindNodeById(m_list, 0), m_list.head);
}

TEST_F(ServerListTest, OutOfMemoryLeavesTheListAndIsLogged) {
  const NodeAllocationCheck previous = SetNodeAllocationCheck([] { return false; });
  const bool appended = AppendNode(m_list, Entry("x"));
  const bool linked = m_list.LinkWithoutId(Entry("y"));
  // The check applies to every list in the process, so the previous one is put back before the
  // results are examined.
  SetNodeAllocationCheck(previous);
  EXPECT_FALSE(appended);
  EXPECT_FALSE(linked);
  EXPECT_EQ(m_list.Count(), 0u);
  EXPECT_EQ(m_list.nextId, 0);
  // Exactly one line is expected for two failures: AppendNode logs its own, while LinkWithoutId
  // reports only through its result.
  EXPECT_EQ(m_log.All(), (std::vector<std::string>{"[SAP] Out of memory on SAPAdvertiseListNode allocation!"}));
}

}  // namespace

namespace {

// Thousands of appends, links and removals in a mixed order, checked against a plain model of
// the list after every step: order, look-ups by name and by id, and the count.
TEST(ServerListModel, LookUpsAgreeWithAPlainListThroughGrowthAndReuse) {
  // An empty callback is allowed: the list then formats and logs nothing.
  SAPServerList list{"InQ", {}};
  struct Item {
    std::string name;
    std::int32_t id;
  };
  std::vector<Item> model;
  std::int32_t nextId = 0;
  std::uint32_t seed = 12345;
  // The fixed seed makes every run repeat the same steps, so a failure can be reproduced. The
  // lowest eight bits are dropped because they repeat after short periods in a generator of this
  // kind.
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int step = 0; step < 6000; ++step) {
    const std::uint32_t r = next();
    const std::string name = "s" + std::to_string(r % 1500);
    const bool known = std::any_of(model.begin(), model.end(), [&](const Item& i) { return i.name == name; });
    if (step == 3000) {
      // No node is ever given id -7, but any id other than 0 makes the list build its index, here
      // from nodes already linked. From then on Link and Remove have to keep it up to date.
      EXPECT_EQ(FindNodeById(list, -7), nullptr);  // the index by id is made here, mid-way
    }
    if (r % 3 == 0 && known) {
      ASSERT_TRUE(RemoveNode(list, Entry(name.c_str())));
      model.erase(std::find_if(model.begin(), model.end(), [&](const Item& i) { return i.name == name; }));
    } else if (r % 3 == 1) {
      ASSERT_TRUE(list.LinkWithoutId(Entry(name.c_str())));
      model.push_back({name, 0});
    } else {
      ASSERT_TRUE(AppendNode(list, Entry(name.c_str())));
      model.push_back({name, nextId++});
    }
    // The comparison runs at steps 0, 97, 194 and so on, since it walks the whole list each time.
    if (step % 97 != 0) continue;
    ASSERT_EQ(list.Count(), model.size());
    std::size_t k = 0;
    for (const SAPListNode* n = list.head; n; n = n->next, ++k) {
      // Stops the walk before model[k] would be read past its end, should the list be longer than
      // the model or run in a circle.
      ASSERT_LT(k, model.size());
      EXPECT_EQ(EntryName(n->packet.entry), model[k].name);
      EXPECT_EQ(n->id, model[k].id);
      EXPECT_EQ(n->next ? n->next->prev : list.tail, n);
    }
    EXPECT_EQ(k, model.size());
    for (int probe = 0; probe < 20; ++probe) {
      const std::string wanted = "s" + std::to_string(next() % 1500);
      const auto first = std::find_if(model.begin(), model.end(), [&](const Item& i) { return i.name == wanted; });
      const SAPListNode* found = FindNodeByName(list, wanted);
      ASSERT_EQ(found != nullptr, first != model.end()) << wanted;
      if (found) {
        // Names can occur more than once, so comparing ids shows that the first node of that name
        // was returned.
        EXPECT_EQ(found->id, first->id);
      }
      if (step < 3000) continue;
      // Draws from 0 up to and including nextId. The upper end has not been handed out yet, so
      // that search must find nothing in either.
      const std::int32_t id = static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(nextId + 1));
      const auto byId = std::find_if(model.begin(), model.end(), [&](const Item& i) { return i.id == id; });
      const SAPListNode* foundById = FindNodeById(list, id);
      ASSERT_EQ(foundById != nullptr, byId != model.end()) << id;
      if (foundById) {
        EXPECT_EQ(EntryName(foundById->packet.entry), byId->name);
      }
    }
  }
  FreeList(list);
  EXPECT_EQ(list.Count(), 0u);
  ASSERT_TRUE(AppendNode(list, Entry("after")));
  // The list's own counter survived FreeList and equals the model's, and the index by id still
  // works on the emptied list.
  EXPECT_EQ(FindNodeById(list, nextId), list.head);
}

}  // namespace
