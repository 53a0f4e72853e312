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

Result<void> NamedMutex::Create(std::string_view name) {
  if (Result<void> created = m_memory.Create(name, sizeof(MutexPage)); !created) return created;
  // The first opener initialises the mutex, under the file lock so that no two do.
  if (Result<void> locked = m_memory.Lock(); !locked) {
    m_memory.Close();
    return locked;
  }
  MutexPage& page = Page(m_memory);
  int rc = 0;
  if (std::atomic_ref<std::uint32_t>(page.nReady).load() != kReady) {
    pthread_mutexattr_t attributes;
    rc = pthread_mutexattr_init(&attributes);
    if (rc == 0) rc = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (rc == 0) rc = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (rc == 0) rc = pthread_mutex_init(&page.mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (rc == 0) std::atomic_ref<std::uint32_t>(page.nReady).store(kReady);
  }
  m_memory.Unlock();
  if (rc != 0) {
    m_memory.Close();
    return Error{rc, "pthread_mutex_init"};
  }
  return {};
}

Result<void> NamedMutex::Lock() {
  if (!m_memory.IsOpen()) return Error{EINVAL, "pthread_mutex_lock"};
  const int rc = pthread_mutex_lock(&Page(m_memory).mutex);
  if (!Taken(rc)) return Error{rc != 0 ? rc : ENOTRECOVERABLE, "pthread_mutex_lock"};
  return {};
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
