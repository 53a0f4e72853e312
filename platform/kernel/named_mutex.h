#pragma once
// Named mutexes of the user's session, shared between processes: a robust, process-shared
// mutex in named shared memory. Taking a free mutex makes no system call. When its owner dies
// holding it, the next Lock gets it all the same. Any thread; a thread must not lock it twice.

#include <cstdint>
#include <string_view>

#include "platform/kernel/shared_memory.h"

namespace kernel {

class NamedMutex {
 public:
  // Creates the mutex or opens the existing one.
  Result<void> Create(std::string_view name);
  bool IsOpen() const { return m_memory.IsOpen(); }
  // Waits for the mutex; fails when it cannot be had.
  [[nodiscard]] Result<void> Lock();
  enum class LockResult { Locked, TimedOut, Failed };
  // Waits for the mutex at most about nMilliseconds: callers wait in short slices.
  LockResult LockFor(std::uint32_t nMilliseconds);
  void Unlock();

 private:
  // Whether a lock call's result means the mutex is held now.
  bool Taken(int rc);

  SharedMemory m_memory;
};

}  // namespace kernel
