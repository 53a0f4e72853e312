/*
 * Drives a bounded log queue from the taker's side and from the pushers' side. Push stores a line
 * and returns true when the taker has to be woken; TakeAll hands over what has gathered since the
 * last take, with a count of the lines that were dropped. The batch comes back by reference and is
 * read while pushes go on. The last test runs this protocol with real threads, a wake counter and
 * a condition variable.
 */
#include "log/log_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogQueueTest, KeepsOrderAndAsksForAWakeOnlyWhenItWasEmpty) {
  LogQueue queue(999);
  EXPECT_TRUE(queue.Push(10, "first"));
  EXPECT_FALSE(queue.Push(11, "second"));
  EXPECT_FALSE(queue.Push(11, "third"));
  const LogQueue::Batch& batch = queue.TakeAll();
  ASSERT_EQ(batch.size(), 3U);
  EXPECT_EQ(batch[0].text, "first");
  EXPECT_EQ(batch[0].when, 10);
  EXPECT_EQ(batch[2].text, "third");
  EXPECT_EQ(batch.nDropped, 0U);
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_TRUE(queue.TakeAll().empty());
  // The takes have emptied the queue, so this push asks for a wake again.
  EXPECT_TRUE(queue.Push(12, "again"));
  EXPECT_FALSE(queue.IsEmpty());
}

// A batch is read while the pushers go on: what they push meanwhile waits for the next take and
// leaves the batch as it was.
TEST(LogQueueTest, ABatchStaysWholeWhileLinesArriveAndRecordsAreReused) {
  // With room for 3, the five later pushes overflow: "later 0" and "later 1" are dropped, so the
  // next batch starts at "later 2" and counts 2.
  LogQueue queue(3);
  const ipx::Address address{{0, 0, 0, 1}, {0x7F, 0, 0, 1, 0, 1}, {0x40, 0}};
  const std::string longLine = "a line longer than a record's storage at first " + std::string(200, 'x');
  queue.Push(1, longLine);
  queue.PushAddress(2, "[SAP] General Query Rsp to: ", address);
  const LogQueue::Batch& batch = queue.TakeAll();
  for (int i = 0; i < 5; ++i) queue.Push(3 + i, "later " + std::to_string(i));
  ASSERT_EQ(batch.size(), 2U);
  EXPECT_EQ(batch[0].pszPrefix, nullptr);
  EXPECT_EQ(batch[0].text, longLine);
  EXPECT_STREQ(batch[1].pszPrefix, "[SAP] General Query Rsp to: ");
  EXPECT_EQ(std::memcmp(&batch[1].address, &address, sizeof address), 0);
  EXPECT_EQ(batch[1].when, 2);
  const LogQueue::Batch& next = queue.TakeAll();
  ASSERT_EQ(next.size(), 3U);
  EXPECT_EQ(next.nDropped, 2U);
  EXPECT_EQ(next[0].text, "later 2");
  EXPECT_EQ(next[2].text, "later 4");
  // The records of the first ring are used again, the address record for text now.
  queue.Push(9, "short");
  queue.Push(10, "second");
  const LogQueue::Batch& third = queue.TakeAll();
  ASSERT_EQ(third.size(), 2U);
  EXPECT_EQ(third[0].pszPrefix, nullptr);
  EXPECT_EQ(third[1].pszPrefix, nullptr);
  EXPECT_EQ(third[1].text, "second");
}

TEST(LogQueueTest, KeepsTheNewestLinesUpToItsCapacity) {
  LogQueue queue(999);
  // 2500 lines into 999 places drop 2500 - 999 = 1501, so the oldest line left is number 1502.
  for (int i = 1; i <= 2500; ++i) queue.Push(i, "line " + std::to_string(i));
  const LogQueue::Batch& batch = queue.TakeAll();
  ASSERT_EQ(batch.size(), 999U);
  EXPECT_EQ(batch[0].text, "line 1502");
  EXPECT_EQ(batch[998].text, "line 2500");
  EXPECT_EQ(batch.nDropped, 1501U);
  queue.Push(1, "next");
  // The count belongs to one batch and does not run on into the next.
  EXPECT_EQ(queue.TakeAll().nDropped, 0U);
}

// Producers wake the taker only as Push asks; a lost wake would leave lines behind and the
// taker waiting for ever.
TEST(LogQueueTest, ManyThreadsLoseNoWakeAndKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kLines = 20000;
  LogQueue queue(999);
  std::mutex lock;
  std::condition_variable woken;
  int nWakes = 0;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // The thread's number travels as the time, so that the taker can tell the producers apart.
        if (queue.Push(t, std::to_string(i))) {
          std::lock_guard guard(lock);
          ++nWakes;
          woken.notify_one();
        }
      }
    });
  }
  std::vector<int> lastSeen(kThreads, -1);
  std::uint64_t nSeen = 0;
  bool inOrder = true;
  bool boundKept = true;
  // Dropped lines count as seen; otherwise an overflow would keep the loop from reaching 80000.
  while (nSeen < std::uint64_t{kThreads} * kLines) {
    {
      std::unique_lock guard(lock);
      // A lost wake ends the wait after 30 seconds, and the count below then fails instead of the
      // test hanging.
      if (!woken.wait_for(guard, std::chrono::seconds(30), [&] { return nWakes > 0; })) break;
      // Reset before the take: a wake asked for after TakeAll counts anew, while a later reset
      // could wipe it out.
      nWakes = 0;
    }
    const LogQueue::Batch& batch = queue.TakeAll();
    boundKept = boundKept && batch.size() <= 999;
    nSeen += batch.nDropped + batch.size();
    for (std::size_t k = 0; k < batch.size(); ++k) {
      const LogQueue::Line& line = batch[k];
      const int n = std::stoi(line.text);
      auto& last = lastSeen[static_cast<std::size_t>(line.when)];
      // Drops leave gaps in a thread's numbers, so they need only rise, not follow each other.
      inOrder = inOrder && n > last;
      last = n;
    }
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(nSeen, std::uint64_t{kThreads} * kLines);
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(boundKept);
}

}  // namespace
