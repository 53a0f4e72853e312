#include "platform/kernel/named_event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>


namespace kernel {

namespace {

constexpr std::size_t kEventFileSize = 64;
constexpr std::uint32_t kSignalled = 1;
constexpr std::uint32_t kGeneration = 2;

std::atomic_ref<std::uint32_t> Word(std::uint32_t* p) { return std::atomic_ref<std::uint32_t>(*p); }

// The second word counts the threads inside Wait, so that a set or pulse with nobody waiting
// skips the wake call. Both sides use sequentially consistent order: a waiter counts itself
// before it reads the state word, a setter changes the state word before it reads the count,
// so either the setter sees the waiter or the waiter sees the change.
std::atomic_ref<std::uint32_t> Waiters(std::uint32_t* p) { return std::atomic_ref<std::uint32_t>(p[1]); }

// The one futex call. Shared (not process-private) because the word lives in a shared mapping.
long Futex(std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout, std::uint32_t mask) {
  return ::syscall(SYS_futex, word, op, value, timeout, nullptr, mask);
}

timespec MonotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}


// What a call on an event that is not open reports.
constexpr Error kNotOpen{EBADF, "futex"};

}  // namespace

Result<void> NamedEvent::Create(std::string_view name) {
  return m_memory.MapObject("event", name, kEventFileSize, true);
}

Result<void> NamedEvent::Open(std::string_view name) {
  return m_memory.MapObject("event", name, kEventFileSize, false);
}

Result<void> NamedEvent::Set() {
  if (!IsOpen()) return kNotOpen;
  auto word = Word(Words());
  std::uint32_t s = word.load();
  while (!word.compare_exchange_weak(s, ((s & ~kSignalled) + kGeneration) | kSignalled)) {
  }
  if (Waiters(Words()).load() != 0) Futex(Words(), FUTEX_WAKE, INT_MAX, nullptr, 0);
  return {};
}

Result<void> NamedEvent::Reset() {
  if (!IsOpen()) return kNotOpen;
  Word(Words()).fetch_and(~kSignalled);
  return {};
}

Result<void> NamedEvent::Pulse() {
  if (!IsOpen()) return kNotOpen;
  auto word = Word(Words());
  std::uint32_t s = word.load();
  while (!word.compare_exchange_weak(s, (s & ~kSignalled) + kGeneration)) {
  }
  if (Waiters(Words()).load() != 0) Futex(Words(), FUTEX_WAKE, INT_MAX, nullptr, 0);
  return {};
}

WaitResult NamedEvent::Wait(std::uint32_t nMilliseconds) const {
  if (!IsOpen()) return WaitResult::Failed;
  // A waiter killed inside the wait leaves the count high: later wakes are then merely not skipped.
  auto waiters = Waiters(Words());
  waiters.fetch_add(1);
  const WaitResult result = WaitCounted(nMilliseconds);
  waiters.fetch_sub(1);
  return result;
}

WaitResult NamedEvent::WaitCounted(std::uint32_t nMilliseconds) const {
  auto word = Word(Words());
  const std::uint32_t seen = word.load();
  if (seen & kSignalled) return WaitResult::Signalled;
  timespec deadline = MonotonicNow();
  deadline.tv_sec += static_cast<time_t>(nMilliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(nMilliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  const timespec* bound = nMilliseconds == kInfinite ? nullptr : &deadline;
  for (;;) {
    // A change of the word since it was first read is a set or a pulse that happened while
    // this thread waited (a reset alone clears only bit 0 of a word that had it clear).
    const std::uint32_t now = word.load();
    if (now != seen) return WaitResult::Signalled;
    const long rc = Futex(Words(), FUTEX_WAIT_BITSET, seen, bound, FUTEX_BITSET_MATCH_ANY);
    if (rc != 0 && errno == ETIMEDOUT) return word.load() != seen ? WaitResult::Signalled : WaitResult::TimedOut;
    if (rc != 0 && errno != EAGAIN && errno != EINTR) return WaitResult::Failed;
  }
}

}  // namespace kernel
