/*
 * Maps the event operations directly onto Win32 event calls, so the signalled state and the
 * waiting threads are kept by the system and not in shared words. Create and Open differ only in
 * the last argument to MapObject, and the other operations need one of them to have succeeded
 * first.
 */
#include "platform/kernel/named_event.h"

#include <windows.h>

// The kernel's own named manual-reset event; the shared memory object holds its handle.

namespace kernel {

namespace {

constexpr std::size_t kEventObject = 1;

// Data() is the handle itself here, not the address of mapped memory, so it must not be
// dereferenced.
HANDLE Handle(const SharedMemory& memory) { return static_cast<HANDLE>(memory.Data()); }


// What a call on an event that is not open reports.
constexpr Error kNotOpen{ERROR_INVALID_HANDLE, "SetEvent"};

}  // namespace

Result<void> NamedEvent::Create(std::string_view name) {
  return m_memory.MapObject("event", name, kEventObject, true);
}

Result<void> NamedEvent::Open(std::string_view name) {
  return m_memory.MapObject("event", name, kEventObject, false);
}

Result<void> NamedEvent::Set() {
  if (!IsOpen()) return kNotOpen;
  if (!::SetEvent(Handle(m_memory))) return LastError("SetEvent");
  return {};
}

Result<void> NamedEvent::Reset() {
  if (!IsOpen()) return kNotOpen;
  if (!::ResetEvent(Handle(m_memory))) return LastError("ResetEvent");
  return {};
}

Result<void> NamedEvent::Pulse() {
  if (!IsOpen()) return kNotOpen;
  if (!::PulseEvent(Handle(m_memory))) return LastError("PulseEvent");
  return {};
}

WaitResult NamedEvent::Wait(std::uint32_t nMilliseconds) const { return WaitCounted(nMilliseconds); }

WaitResult NamedEvent::WaitCounted(std::uint32_t nMilliseconds) const {
  if (!IsOpen()) return WaitResult::Failed;
  // A wait of 0 ms only tests the state and returns at once.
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
