#pragma once
// Log lines on their way from any thread to the window thread, which takes them all at once.
//
// Bounded: the queue keeps at most its capacity of lines, the newest ones. Its capacity is the
// log list's line cap, so a line pushed out here is one that the list would have trimmed
// before anyone saw it; adding only the lines kept leaves the list as adding all would have.
// Push never waits for the taker: the lock guards a few pointer moves only.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>

#include "platform/kernel/thread_safety.h"

class LogQueue {
 public:
  struct Line {
    std::time_t when = 0;
    std::string text;
  };
  struct Batch {
    std::deque<Line> lines;  // oldest first
    std::uint64_t nDropped = 0;  // lines pushed out since the previous take
  };

  explicit LogQueue(std::size_t nCapacity);
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Any thread. True when the queue was empty: the caller then wakes the taker, which has
  // nothing else to wake it for this line.
  bool Push(std::time_t when, std::string_view text);

  // The taker's thread. Everything queued, in the order pushed; the queue is empty afterwards.
  Batch TakeAll();

 private:
  const std::size_t m_nCapacity;
  kernel::Mutex m_lock;
  std::deque<Line> m_lines GUARDED_BY(m_lock);
  std::uint64_t m_nDropped GUARDED_BY(m_lock) = 0;
};
