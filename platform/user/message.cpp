#include "platform/user/message.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/kernel/session.h"
#include "platform/kernel/text.h"

namespace user {

namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Finds the name in the table or appends it; the caller holds the file lock.
std::uint32_t LookUpOrAdd(int fd, std::string_view name) {
  const std::string table = ReadAll(fd);
  std::uint32_t index = 0;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) break;  // a torn last line is overwritten below
    if (kernel::EqualNoCase(std::string_view(table).substr(start, end - start), name))
      return kFirstRegisteredMessage + index;
    ++index;
    start = end + 1;
  }
  if (kFirstRegisteredMessage + index > kLastRegisteredMessage) return 0;
  if (::ftruncate(fd, static_cast<off_t>(start)) != 0) return 0;
  ::lseek(fd, 0, SEEK_END);
  std::string line(name);
  line += '\n';
  return WriteAll(fd, line) ? kFirstRegisteredMessage + index : 0;
}

}  // namespace

std::uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
    return 0;
  const auto path = kernel::SessionObjectPath("table", "messages");
  if (!path) return 0;
  const int fd = kernel::OpenSessionFile(*path, true);
  if (fd < 0) return 0;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  const std::uint32_t number = rc == 0 ? LookUpOrAdd(fd, name) : 0;
  ::close(fd);  // also lets go of the lock
  return number;
}

}  // namespace user
