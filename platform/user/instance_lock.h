#pragma once
// A program's claim to be the only instance of its kind in the user's session: an exclusive
// lock on "<name>.lock" in the session folder, held while the object lives and released by the
// kernel when the process ends however it ends. Of any number of processes that try at once,
// exactly one gets it. Any thread; one object per claim.

#include <string_view>

#include "platform/kernel/descriptor.h"

namespace user {

class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { Release(); }

  // True when this process now holds the claim; false when another holds it or the session
  // folder cannot be had. Never waits.
  bool TryAcquire(std::string_view name);
  void Release();
  bool IsHeld() const { return m_fd.IsValid(); }

 private:
  kernel::UniqueFd m_fd;
};

}  // namespace user
