#pragma once
// Writing a file so that a failure never destroys what was there: the data goes to a new file
// beside the target, which takes the target's place only once every byte is written, flushed
// and closed. Failures are reported as the cause codes of the class library's file errors.
// Any thread; one object is used by one thread at a time.

#include <string>
#include <string_view>

#include "platform/kernel/descriptor.h"

namespace kernel {

// The classes of file errors, with the numbers that error reports show.
enum class FileCause : int {
  None = 0,
  Generic = 1,
  FileNotFound = 2,
  BadPath = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidFile = 6,
  RemoveCurrentDir = 7,
  DirectoryFull = 8,
  BadSeek = 9,
  HardIO = 10,
  SharingViolation = 11,
  LockViolation = 12,
  DiskFull = 13,
  EndOfFile = 14,
};

// The class of a failed call's errno when a file is created, written or replaced.
FileCause FileCauseFromErrno(int nErrno);

class SaveFile {
 public:
  SaveFile() = default;
  // Discards what was not committed.
  ~SaveFile();
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;

  // Starts a file for strPath. A symbolic link is followed to the file it names. An existing
  // target must be a regular file that this process may write; it is held with an exclusive
  // flock until the object is done, so a target that another program holds locked fails with
  // SharingViolation. The new file is made in the target's folder, with the target's owner and
  // permission bits where it exists.
  FileCause Open(const std::string& strPath);
  // Appends data; after a failure every further call fails with the same cause.
  FileCause Write(std::string_view data);
  // Writes what is buffered, flushes and closes the new file and renames it over the target.
  // On failure the new file is removed and the target is as it was.
  FileCause Commit();
  // Removes the new file; the target stays as it was.
  void Discard();

  // The file that Commit replaces: the path given, its symbolic links followed.
  const std::string& TargetPath() const { return m_strTarget; }

 private:
  FileCause Fail(FileCause cause);
  FileCause FlushBuffer();
  void CloseAll();

  UniqueFd m_fdTarget;  // the existing target, locked; none when the target is new
  UniqueFd m_fdTemp;    // the new file while it is written
  std::string m_strTarget;
  std::string m_strTemp;
  std::string m_buffer;
  FileCause m_failed = FileCause::None;
};

}  // namespace kernel
