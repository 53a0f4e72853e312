#pragma once
// The kernel's number of the calling thread, as the system's tools show it. Any thread.

namespace kernel {

long CurrentThreadId();

}  // namespace kernel
