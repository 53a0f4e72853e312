/*
 * Makes an Error from errno, with EIO standing in for zero.
 */
#include "platform/kernel/result.h"

#include <cerrno>

namespace kernel {

Error LastError(const char* operation) { return Error{errno != 0 ? errno : EIO, operation}; }

}  // namespace kernel
