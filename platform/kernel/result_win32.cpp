/*
 * Makes an Error from the thread's last Windows error, with ERROR_IO_DEVICE replacing success.
 */
#include "platform/kernel/result.h"

#include <windows.h>

namespace kernel {

Error LastError(const char* operation) {
  const DWORD error = ::GetLastError();
  return Error{error != ERROR_SUCCESS ? static_cast<int>(error) : ERROR_IO_DEVICE, operation};
}

}  // namespace kernel
