#pragma once
// Named mutexes of the user's session, shared between processes: a robust, process-shared
// mutex in named shared memory. Taking a free mutex makes no system call. When its owner dies
// holding it, the next Lock gets it all the same. Any thread; a thread must not lock it twice.

#include <string_view>

#include "platform/kernel/shared_memory.h"

namespace kernel {

class NamedMutex {
 public:
  // Creates the mutex or opens the existing one; false on failure.
  bool Create(std::string_view name);
  bool IsOpen() const { return m_memory.IsOpen(); }
  // Waits for the mutex; false when it cannot be had.
  bool Lock();
  void Unlock();

 private:
  SharedMemory m_memory;
};

}  // namespace kernel
