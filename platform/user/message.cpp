#include "platform/user/message.h"

#include <unistd.h>

#include <string>

#include "platform/kernel/descriptor.h"
#include "platform/kernel/session.h"
#include "platform/kernel/text.h"

namespace user {

namespace {

// Finds the name in the table or appends it; the caller holds the file lock.
std::uint32_t LookUpOrAdd(int fd, std::string_view name) {
  std::string table;
  // A table that cannot be read whole is never rewritten: its numbers are other processes'.
  if (::lseek(fd, 0, SEEK_SET) != 0 || !kernel::ReadAll(fd, table)) return 0;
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
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) != static_cast<off_t>(start)) return 0;
  std::string line(name);
  line += '\n';
  return kernel::WriteAll(fd, line) ? kFirstRegisteredMessage + index : 0;
}

}  // namespace

std::uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
    return 0;
  const auto path = kernel::SessionObjectPath("table", "messages");
  if (!path) return 0;
  const kernel::UniqueFd fd(kernel::OpenSessionFile(*path, true).value_or(kernel::UniqueFd()));
  if (!fd.IsValid()) return 0;
  // The lock goes with the descriptor's close.
  return kernel::LockExclusive(fd.Get()) ? LookUpOrAdd(fd.Get(), name) : 0;
}

}  // namespace user
