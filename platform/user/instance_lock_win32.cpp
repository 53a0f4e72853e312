#include "platform/user/instance_lock.h"

#include <string>

#include "platform/kernel/win32_handle.h"

// A named mutex of the user's session, owned while the object lives; the system releases it
// when the process ends however it ends.

namespace user {

bool InstanceLock::TryAcquire(std::string_view name) {
  Release();
  const std::string mutexName = std::string(name) + ".lock";
  HANDLE h = ::CreateMutexA(nullptr, TRUE, mutexName.c_str());
  if (!h) return false;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    // Another process made it; it is ours only when its owner has gone.
    const DWORD wait = ::WaitForSingleObject(h, 0);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
      ::CloseHandle(h);
      return false;
    }
  }
  m_fd.Reset(kernel::win32::FromHandle(h));
  return true;
}

void InstanceLock::Release() {
  if (!m_fd.IsValid()) return;
  ::ReleaseMutex(kernel::win32::ToHandle(m_fd.Get()));
  m_fd.Reset();
}

}  // namespace user
