/*
 * Returns the Win32 id of the calling thread as a long.
 */
#include "platform/kernel/thread_id.h"

#include <windows.h>

namespace kernel {

long CurrentThreadId() { return static_cast<long>(::GetCurrentThreadId()); }

}  // namespace kernel
