#include "platform/kernel/descriptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/kernel/paths.h"

namespace kernel {

void UniqueFd::Reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

Result<void> UniqueFd::Close() {
  if (m_fd < 0) return {};
  // The descriptor is gone after close whatever it reports, EINTR included: never retried.
  if (::close(Release()) != 0) return LastError("close");
  return {};
}

Result<void> WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing and names no error counts as a device that failed.
    if (n == 0) return Error{EIO, "write"};
    if (n < 0) return LastError("write");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> ReadAll(int fd, std::string& text, std::size_t nLimit) {
  char buffer[65536];
  std::size_t nRead = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError("read");
    if (n == 0) return {};
    nRead += static_cast<std::size_t>(n);
    if (nRead > nLimit) return Error{EFBIG, "read"};
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<void> LockExclusive(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return LastError("flock");
  return {};
}

void Unlock(int fd) { ::flock(fd, LOCK_UN); }

}  // namespace kernel
