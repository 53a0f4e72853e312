#pragma once
// What the kernel reports of a process by its id: its scheduling state and when it started.
// Any thread.

#include <cstdint>
#include <optional>

namespace kernel {

struct ProcessStat {
  // The state letter: 'R' running, 'S' sleeping, 'T' or 't' stopped, 'Z' or 'X' ended, and so on.
  char chState = '?';
  // The start time in clock ticks since boot; with the id it names one process for good.
  std::uint64_t nStartTicks = 0;
};

// Nothing when no such process exists or its record cannot be read; a record that cannot be
// parsed gives the state '?' and the start time 0.
std::optional<ProcessStat> ReadProcessStat(std::int32_t pid);

}  // namespace kernel
