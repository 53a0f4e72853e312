/*
 * Asks Linux for the calling thread's id by system call.
 */
#include "platform/kernel/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace kernel {

long CurrentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace kernel
