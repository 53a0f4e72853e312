#include "platform/kernel/named_mutex.h"

#include <windows.h>

#include <string>

// The kernel's own named mutex of the session. A mutex whose owner ended holding it is handed
// to the next waiter, as the Linux one is.

namespace kernel {

namespace {

HANDLE Handle(const SharedMemory& memory) { return static_cast<HANDLE>(memory.Data()); }

}  // namespace

Result<void> NamedMutex::Create(std::string_view name) { return m_memory.MapObject("mutex", name, 1, true); }

Result<void> NamedMutex::Lock() {
  if (LockFor(INFINITE) != LockResult::Locked) return LastError("WaitForSingleObject");
  return {};
}

NamedMutex::LockResult NamedMutex::LockFor(std::uint32_t nMilliseconds) {
  if (!m_memory.IsOpen()) return LockResult::Failed;
  switch (::WaitForSingleObject(Handle(m_memory), nMilliseconds)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return LockResult::Locked;
    case WAIT_TIMEOUT:
      return LockResult::TimedOut;
    default:
      return LockResult::Failed;
  }
}

bool NamedMutex::Taken(int rc) { return rc == 0; }

void NamedMutex::Unlock() {
  if (m_memory.IsOpen()) ::ReleaseMutex(Handle(m_memory));
}

}  // namespace kernel
