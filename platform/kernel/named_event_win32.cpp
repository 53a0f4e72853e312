#include "platform/kernel/named_event.h"

#include <windows.h>

// The kernel's own named manual-reset event; the shared memory object holds its handle.

namespace kernel {

namespace {

constexpr std::size_t kEventObject = 1;

HANDLE Handle(const SharedMemory& memory) { return static_cast<HANDLE>(memory.Data()); }

}  // namespace

bool NamedEvent::Create(std::string_view name) { return m_memory.MapObject("event", name, kEventObject, true); }

bool NamedEvent::Open(std::string_view name) { return m_memory.MapObject("event", name, kEventObject, false); }

bool NamedEvent::Set() { return IsOpen() && ::SetEvent(Handle(m_memory)); }

bool NamedEvent::Reset() { return IsOpen() && ::ResetEvent(Handle(m_memory)); }

bool NamedEvent::Pulse() { return IsOpen() && ::PulseEvent(Handle(m_memory)); }

WaitResult NamedEvent::Wait(std::uint32_t nMilliseconds) const { return WaitCounted(nMilliseconds); }

WaitResult NamedEvent::WaitCounted(std::uint32_t nMilliseconds) const {
  if (!IsOpen()) return WaitResult::Failed;
  switch (::WaitForSingleObject(Handle(m_memory), nMilliseconds == kInfinite ? INFINITE : nMilliseconds)) {
    case WAIT_OBJECT_0:
      return WaitResult::Signalled;
    case WAIT_TIMEOUT:
      return WaitResult::TimedOut;
    default:
      return WaitResult::Failed;
  }
}

}  // namespace kernel
