#include "platform/user/instance_lock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/kernel/paths.h"
#include "platform/kernel/session.h"

namespace user {

bool InstanceLock::TryAcquire(std::string_view name) {
  Release();
  const auto folder = kernel::SessionFolder();
  if (!folder) return false;
  const std::string path = kernel::JoinPath(*folder, std::string(name) + ".lock");
  kernel::UniqueFd fd(kernel::OpenSessionFile(path, true).value_or(kernel::UniqueFd()));
  if (!fd.IsValid()) return false;
  int rc;
  do {
    rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  m_fd = std::move(fd);
  return true;
}

void InstanceLock::Release() {
  // The file stays: removing it would let a later claimant lock a new file while an older
  // one still holds the lock on the removed one.
  m_fd.Reset();
}

}  // namespace user
