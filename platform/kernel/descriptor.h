#pragma once
// File descriptors: one owning type and the I/O helpers that every service shares. Each call
// retries after an interrupting signal and reports failure as its result (result.h). Any thread; a
// descriptor is used by one thread at a time unless its owner says otherwise.

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "platform/kernel/result.h"

namespace kernel {

// Owns one descriptor (or none, -1) and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return m_fd; }
  bool IsValid() const { return m_fd >= 0; }
  // Gives up ownership without closing.
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and takes the one given.
  void Reset(int fd = -1);
  // Closes now; fails when the close reported an error (a write that failed late).
  [[nodiscard]] Result<void> Close();

 private:
  int m_fd = -1;
};

// Writes every byte, after short writes too.
[[nodiscard]] Result<void> WriteAll(int fd, std::string_view data);

// Appends what is left of the file to text. Fails on an error, or with EFBIG when more than
// nLimit bytes would be appended.
[[nodiscard]] Result<void> ReadAll(int fd, std::string& text, std::size_t nLimit = std::numeric_limits<std::size_t>::max());

// Waits for the exclusive advisory lock of an open file; it lasts until Unlock or the last
// close of the file.
[[nodiscard]] Result<void> LockExclusive(int fd);
void Unlock(int fd);

// Whether a replaced file must survive a crash of the machine, or only be whole for readers.
enum class Durability {
  Flushed,     // file and folder reach the disk before the call returns
  ReadersOnly  // for files that live no longer than their process: no flush
};

// Replaces the whole file with the text by the kernel's one save rule (save_file.h): a symbolic
// link is followed, a new file gets the mode, an existing one keeps its identity. A reader sees
// the old file or the new one where it can be replaced by a rename; on failure the file holds
// its old content.
[[nodiscard]] Result<void> ReplaceFileAtomically(const std::string& file, std::string_view text, mode_t mode,
                                         Durability durability = Durability::Flushed);

}  // namespace kernel
