#pragma once
// Tick count. Any thread.

#include <cstdint>

namespace kernel {

// Milliseconds of a monotonic clock as an unsigned 32-bit number that wraps.
std::uint32_t GetTickCount();

}  // namespace kernel
