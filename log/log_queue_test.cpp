#include "log/log_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogQueueTest, KeepsOrderAndAsksForAWakeOnlyWhenItWasEmpty) {
  LogQueue queue(999);
  EXPECT_TRUE(queue.Push(10, "first"));
  EXPECT_FALSE(queue.Push(11, "second"));
  EXPECT_FALSE(queue.Push(11, "third"));
  LogQueue::Batch batch = queue.TakeAll();
  ASSERT_EQ(batch.lines.size(), 3U);
  EXPECT_EQ(batch.lines[0].text, "first");
  EXPECT_EQ(batch.lines[0].when, 10);
  EXPECT_EQ(batch.lines[2].text, "third");
  EXPECT_EQ(batch.nDropped, 0U);
  EXPECT_TRUE(queue.TakeAll().lines.empty());
  EXPECT_TRUE(queue.Push(12, "again"));
}

TEST(LogQueueTest, KeepsTheNewestLinesUpToItsCapacity) {
  LogQueue queue(999);
  for (int i = 1; i <= 2500; ++i) queue.Push(i, "line " + std::to_string(i));
  LogQueue::Batch batch = queue.TakeAll();
  ASSERT_EQ(batch.lines.size(), 999U);
  EXPECT_EQ(batch.lines.front().text, "line 1502");
  EXPECT_EQ(batch.lines.back().text, "line 2500");
  EXPECT_EQ(batch.nDropped, 1501U);
  queue.Push(1, "next");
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
  while (nSeen < std::uint64_t{kThreads} * kLines) {
    {
      std::unique_lock guard(lock);
      if (!woken.wait_for(guard, std::chrono::seconds(30), [&] { return nWakes > 0; })) break;
      nWakes = 0;
    }
    LogQueue::Batch batch = queue.TakeAll();
    boundKept = boundKept && batch.lines.size() <= 999;
    nSeen += batch.nDropped + batch.lines.size();
    for (const LogQueue::Line& line : batch.lines) {
      const int n = std::stoi(line.text);
      auto& last = lastSeen[static_cast<std::size_t>(line.when)];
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
