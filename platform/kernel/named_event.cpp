#include "platform/kernel/named_event.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <utility>

#include "platform/kernel/session.h"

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

}  // namespace

NamedEvent::NamedEvent(NamedEvent&& other) noexcept : m_pWord(std::exchange(other.m_pWord, nullptr)) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
  if (this != &other) {
    Close();
    m_pWord = std::exchange(other.m_pWord, nullptr);
  }
  return *this;
}

NamedEvent::~NamedEvent() { Close(); }

bool NamedEvent::Create(std::string_view name) { return Map(name, true); }

bool NamedEvent::Open(std::string_view name) { return Map(name, false); }

bool NamedEvent::Map(std::string_view name, bool bCreate) {
  Close();
  const auto path = SessionObjectPath("event", name);
  if (!path) return false;
  const int fd = OpenSessionFile(*path, bCreate);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  const auto size = static_cast<off_t>(kEventFileSize);
  if (ok && st.st_size < size) ok = bCreate && ::ftruncate(fd, size) == 0;
  void* data = ok ? ::mmap(nullptr, kEventFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (data == MAP_FAILED) return false;
  m_pWord = static_cast<std::uint32_t*>(data);
  return true;
}

void NamedEvent::Close() {
  if (m_pWord) ::munmap(m_pWord, kEventFileSize);
  m_pWord = nullptr;
}

bool NamedEvent::Set() {
  if (!m_pWord) return false;
  auto word = Word(m_pWord);
  std::uint32_t s = word.load();
  while (!word.compare_exchange_weak(s, ((s & ~kSignalled) + kGeneration) | kSignalled)) {
  }
  if (Waiters(m_pWord).load() != 0) Futex(m_pWord, FUTEX_WAKE, INT_MAX, nullptr, 0);
  return true;
}

bool NamedEvent::Reset() {
  if (!m_pWord) return false;
  Word(m_pWord).fetch_and(~kSignalled);
  return true;
}

bool NamedEvent::Pulse() {
  if (!m_pWord) return false;
  auto word = Word(m_pWord);
  std::uint32_t s = word.load();
  while (!word.compare_exchange_weak(s, (s & ~kSignalled) + kGeneration)) {
  }
  if (Waiters(m_pWord).load() != 0) Futex(m_pWord, FUTEX_WAKE, INT_MAX, nullptr, 0);
  return true;
}

WaitResult NamedEvent::Wait(std::uint32_t nMilliseconds) const {
  if (!m_pWord) return WaitResult::Failed;
  // A waiter killed inside the wait leaves the count high: later wakes are then merely not skipped.
  auto waiters = Waiters(m_pWord);
  waiters.fetch_add(1);
  const WaitResult result = WaitCounted(nMilliseconds);
  waiters.fetch_sub(1);
  return result;
}

WaitResult NamedEvent::WaitCounted(std::uint32_t nMilliseconds) const {
  auto word = Word(m_pWord);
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
    const long rc = Futex(m_pWord, FUTEX_WAIT_BITSET, seen, bound, FUTEX_BITSET_MATCH_ANY);
    if (rc != 0 && errno == ETIMEDOUT) return word.load() != seen ? WaitResult::Signalled : WaitResult::TimedOut;
    if (rc != 0 && errno != EAGAIN && errno != EINTR) return WaitResult::Failed;
  }
}

}  // namespace kernel
