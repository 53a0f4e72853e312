#pragma once
// Locks that clang's thread-safety analysis (-Wthread-safety) checks: a mutex, a shared mutex
// and their scoped holders, and the attributes that name which lock guards which state. Under
// other compilers the attributes are empty and the locks are the standard ones.
//
// The attributes are macros because attributes cannot be spelt by a function or a template.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define ORSAP_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ORSAP_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) ORSAP_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY ORSAP_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) ORSAP_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) ORSAP_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) ORSAP_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ORSAP_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ORSAP_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ORSAP_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ORSAP_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ORSAP_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) ORSAP_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ORSAP_THREAD_ATTRIBUTE(assert_capability(x))
// For a lambda that runs under a lock its caller holds, which the analysis cannot follow into it.
#define NO_THREAD_SAFETY_ANALYSIS ORSAP_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace kernel {

class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { m_mutex.lock(); }
  void Unlock() RELEASE() { m_mutex.unlock(); }
  // Tells the analysis that the caller holds the mutex, where a contract says so and the
  // analysis cannot see it. Checks nothing at run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex m_mutex;
};

// Holds a Mutex from construction to destruction, and lets a condition variable wait on it.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Waits for a notification or a spurious wake-up; the mutex is held again on return.
  void Wait(std::condition_variable& cv) { cv.wait(m_lock); }
  // As Wait; false when the deadline has passed.
  bool WaitUntil(std::condition_variable& cv, std::chrono::steady_clock::time_point deadline) {
    return cv.wait_until(m_lock, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> m_lock;
};

// A mutex that many readers may hold at once and a writer alone.
class CAPABILITY("shared mutex") SharedMutex {
 private:
  friend class ReaderLock;
  friend class WriterLock;
  std::shared_mutex m_mutex;
};

class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : m_lock(mutex.m_mutex) {}
  ~ReaderLock() RELEASE() = default;
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  std::shared_lock<std::shared_mutex> m_lock;
};

class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
  ~WriterLock() RELEASE() = default;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  std::unique_lock<std::shared_mutex> m_lock;
};

}  // namespace kernel
