#pragma once
// Named manual-reset events of the user's session, shared between processes.
//
// The event is a futex word in a small shared file of the session folder ("event.<name>",
// mode 0600): bit 0 is the signalled state, the other bits count every set and pulse; a second
// word counts the waiters. A waiter
// sleeps in the kernel on that word and is woken by a change of it, never by polling. Any thread
// of any process of the session may set, reset, pulse and wait on the same event at once.

#include <cstdint>
#include <string_view>

namespace kernel {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

enum class WaitResult { Signalled, TimedOut, Failed };

class NamedEvent {
 public:
  NamedEvent() = default;
  NamedEvent(NamedEvent&& other) noexcept;
  NamedEvent& operator=(NamedEvent&& other) noexcept;
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  ~NamedEvent();

  // Creates the event, not signalled, or opens it as it stands when it exists. False on failure.
  bool Create(std::string_view name);
  // Opens an existing event; false when it is missing.
  bool Open(std::string_view name);
  void Close();
  bool IsOpen() const { return m_pWord != nullptr; }

  // Signals the event and releases every waiter; it stays signalled until Reset.
  bool Set();
  // Makes the event not signalled.
  bool Reset();
  // Releases exactly the threads waiting at this moment, in any process, and leaves the event
  // not signalled. A thread that starts waiting afterwards is not released by it.
  bool Pulse();
  // Waits until the event is signalled, or set or pulsed while waiting, up to nMilliseconds
  // (kInfinite: no bound).
  WaitResult Wait(std::uint32_t nMilliseconds) const;

 private:
  bool Map(std::string_view name, bool bCreate);
  WaitResult WaitCounted(std::uint32_t nMilliseconds) const;

  std::uint32_t* m_pWord = nullptr;
};

}  // namespace kernel
