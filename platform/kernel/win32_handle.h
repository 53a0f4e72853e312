#pragma once
// For the Win32 backends only: a kernel handle kept in the int that a descriptor's place holds.
// Windows keeps every handle value within 32 bits so that 32-bit and 64-bit processes can share
// them, and INVALID_HANDLE_VALUE becomes -1, the empty descriptor.

#include <windows.h>

namespace kernel::win32 {

inline int FromHandle(HANDLE h) { return h ? static_cast<int>(HandleToLong(h)) : -1; }
inline HANDLE ToHandle(int n) { return n < 0 ? INVALID_HANDLE_VALUE : LongToHandle(n); }

}  // namespace kernel::win32
