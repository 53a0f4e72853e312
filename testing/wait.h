#pragma once
// The tests' one way to wait for what another thread or process does: look again and again
// until it has happened, within a generous bound. A test never sleeps to let time pass; it
// waits here for the event it expects. Any thread.

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

inline constexpr std::chrono::seconds kWaitBound{30};
// Between looks; a look that runs a program wants a longer one.
inline constexpr std::chrono::milliseconds kWaitInterval{2};

// True as soon as the condition holds; false when the bound passes first.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = kWaitBound,
                    std::chrono::milliseconds interval = kWaitInterval) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

// As WaitFor, and false at once when `alive` says that what would make the condition hold
// (a process, a thread) has gone, after a last look at the condition.
inline bool WaitForWhile(const std::function<bool()>& condition, const std::function<bool()>& alive,
                         std::chrono::milliseconds bound = kWaitBound,
                         std::chrono::milliseconds interval = kWaitInterval) {
  bool bGone = false;
  const bool bCame = WaitFor([&] { return condition() || (bGone = !alive()); }, bound, interval);
  return bCame && (!bGone || condition());
}

}  // namespace testing_support
