#pragma once
// The classes of file errors that a failed save of the log reports, with their numbers, and how
// the error of the call that failed becomes one. Any thread.

#include "platform/kernel/result.h"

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

// The class of a file call's error number (errno on Linux, the system's error code on Windows)
// when a file is created, written or replaced.
FileCause FileCauseOf(const kernel::Error& error);

// None for a result that is ok.
inline FileCause FileCauseOf(const kernel::Result<void>& result) {
  return result ? FileCause::None : FileCauseOf(result.error());
}
