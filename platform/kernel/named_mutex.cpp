#include "platform/kernel/named_mutex.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace kernel {

namespace {

constexpr std::uint32_t kReady = 0x4D555458;  // set once the mutex has been initialised

struct MutexPage {
  std::uint32_t nReady;
  pthread_mutex_t mutex;
};

MutexPage& Page(const SharedMemory& memory) { return *static_cast<MutexPage*>(memory.Data()); }

}  // namespace

bool NamedMutex::Create(std::string_view name) {
  if (!m_memory.Create(name, sizeof(MutexPage))) return false;
  // The first opener initialises the mutex, under the file lock so that no two do.
  if (!m_memory.Lock()) {
    m_memory.Close();
    return false;
  }
  MutexPage& page = Page(m_memory);
  bool ok = std::atomic_ref<std::uint32_t>(page.nReady).load() == kReady;
  if (!ok) {
    pthread_mutexattr_t attributes;
    ok = pthread_mutexattr_init(&attributes) == 0 &&
         pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
         pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
         pthread_mutex_init(&page.mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (ok) std::atomic_ref<std::uint32_t>(page.nReady).store(kReady);
  }
  m_memory.Unlock();
  if (!ok) m_memory.Close();
  return ok;
}

bool NamedMutex::Lock() {
  if (!m_memory.IsOpen()) return false;
  return Taken(pthread_mutex_lock(&Page(m_memory).mutex));
}

NamedMutex::LockResult NamedMutex::LockFor(std::uint32_t nMilliseconds) {
  if (!m_memory.IsOpen()) return LockResult::Failed;
  // The real-time clock, as pthread_mutex_timedlock wants it (the sanitizers see that call, not
  // its monotonic sibling); a clock step stretches or shortens one wait, no more.
  timespec deadline{};
  ::clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += static_cast<time_t>(nMilliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(nMilliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  const int rc = pthread_mutex_timedlock(&Page(m_memory).mutex, &deadline);
  if (rc == ETIMEDOUT) return LockResult::TimedOut;
  return Taken(rc) ? LockResult::Locked : LockResult::Failed;
}

bool NamedMutex::Taken(int rc) {
  // The previous owner died holding it; what it guarded is the next owner's to check.
  if (rc == EOWNERDEAD) return pthread_mutex_consistent(&Page(m_memory).mutex) == 0;
  return rc == 0;
}

void NamedMutex::Unlock() {
  if (m_memory.IsOpen()) pthread_mutex_unlock(&Page(m_memory).mutex);
}

}  // namespace kernel
