#pragma once
// Log lines on their way from any thread to the window thread, which takes them all at once.
//
// Bounded: the queue keeps at most its capacity of lines, the newest ones. Its capacity is the
// log list's line cap, so a line pushed out here is one that the list would have trimmed
// before anyone saw it; adding only the lines kept leaves the list as adding all would have.
// Push never waits for the taker and never allocates for a line of ordinary length: the lines
// are fixed records in two rings made up front, one filled by the pushers while the taker reads
// the other, and the lock guards a copy into a record only. A line may also be a fixed text and
// an IPX address, which the taker formats only for the lines it keeps.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipx/ipx.h"

#include "platform/kernel/thread_safety.h"

class LogQueue {
 public:
  struct Line {
    std::time_t when = 0;
    // With a prefix, the line is the prefix followed by the address; else it is text.
    const char* pszPrefix = nullptr;
    ipx::Address address{};
    std::string text;
  };
  // The lines of one take, oldest first. Valid until the next TakeAll.
  class Batch {
   public:
    std::size_t size() const { return m_nCount; }
    bool empty() const { return m_nCount == 0; }
    const Line& operator[](std::size_t i) const { return (*m_pRing)[(m_nFirst + i) % m_pRing->size()]; }
    std::uint64_t nDropped = 0;  // lines pushed out since the previous take

   private:
    friend class LogQueue;
    const std::vector<Line>* m_pRing = nullptr;
    std::size_t m_nFirst = 0;
    std::size_t m_nCount = 0;
  };

  explicit LogQueue(std::size_t nCapacity);
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Any thread. True when the queue was empty: the caller then wakes the taker, which has
  // nothing else to wake it for this line.
  bool Push(std::time_t when, std::string_view text);
  // The same for a line of a fixed text (static storage, as a literal has) and an address.
  bool PushAddress(std::time_t when, const char* pszPrefix, const ipx::Address& address);

  // Any thread, without the lock. Whether nothing is queued now.
  bool IsEmpty() const;

  // The taker's thread, one taker. Everything queued, in the order pushed; the queue is empty
  // afterwards. The batch stays valid, and its lines untouched, until the next call.
  const Batch& TakeAll();

 private:
  // The record the next line goes into; the oldest is pushed out when the ring is full. The
  // caller holds m_lock.
  Line& NextRecord(std::time_t when, bool& bWasEmpty) REQUIRES(m_lock);

  kernel::Mutex m_lock;
  std::vector<Line> m_rings[2];  // the filling ring's records are written under m_lock
  std::vector<Line>* m_pFilling GUARDED_BY(m_lock) = &m_rings[0];
  std::size_t m_nFirst GUARDED_BY(m_lock) = 0;
  std::size_t m_nCount GUARDED_BY(m_lock) = 0;
  std::uint64_t m_nDropped GUARDED_BY(m_lock) = 0;
  std::atomic<std::size_t> m_nQueued{0};  // m_nCount, for readers without the lock
  Batch m_taken;  // the taker's only
};
