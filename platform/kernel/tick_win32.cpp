/*
 * Cuts the 64-bit count of milliseconds to its low 32 bits.
 */
#include "platform/kernel/tick.h"

#include <windows.h>

namespace kernel {

std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(::GetTickCount64()); }

}  // namespace kernel
