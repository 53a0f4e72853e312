#pragma once
// Named manual-reset events of the user's session, shared between processes.
//
// The event is a futex word in named shared memory of the kind "event" ("event.<name>" in the
// session folder, mode 0600): bit 0 is the signalled state, the other bits count every set and pulse; a second
// word counts the waiters. A waiter
// sleeps in the kernel on that word and is woken by a change of it, never by polling. Any thread
// of any process of the session may set, reset, pulse and wait on the same event at once.

#include <cstdint>
#include <string_view>

#include "platform/kernel/shared_memory.h"

namespace kernel {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

enum class WaitResult { Signalled, TimedOut, Failed };

class NamedEvent {
 public:
  // Creates the event, not signalled, or opens it as it stands when it exists.
  Result<void> Create(std::string_view name);
  // Opens an existing event; fails when it is missing.
  Result<void> Open(std::string_view name);
  void Close() { m_memory.Close(); }
  bool IsOpen() const { return m_memory.IsOpen(); }

  // Signals the event and releases every waiter; it stays signalled until Reset.
  Result<void> Set();
  // Makes the event not signalled.
  Result<void> Reset();
  // Releases exactly the threads waiting at this moment, in any process, and leaves the event
  // not signalled. A thread that starts waiting afterwards is not released by it.
  Result<void> Pulse();
  // Waits until the event is signalled, or set or pulsed while waiting, up to nMilliseconds
  // (kInfinite: no bound).
  WaitResult Wait(std::uint32_t nMilliseconds) const;

 private:
  std::uint32_t* Words() const { return static_cast<std::uint32_t*>(m_memory.Data()); }
  WaitResult WaitCounted(std::uint32_t nMilliseconds) const;

  SharedMemory m_memory;
};

}  // namespace kernel
