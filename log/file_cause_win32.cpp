#include "log/file_cause.h"

#include <windows.h>

// How the system's error codes become the classes of file errors. A write that took nothing and
// named no error is reported as ERROR_IO_DEVICE, a hardware input/output error.
FileCause FileCauseOf(const kernel::Error& error) {
  switch (static_cast<DWORD>(error.number)) {
    case ERROR_SUCCESS: return FileCause::None;
    case ERROR_FILE_NOT_FOUND: return FileCause::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return FileCause::BadPath;
    case ERROR_TOO_MANY_OPEN_FILES: return FileCause::TooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return FileCause::AccessDenied;
    case ERROR_INVALID_HANDLE: return FileCause::InvalidFile;
    case ERROR_IO_DEVICE: return FileCause::HardIO;
    case ERROR_SHARING_VIOLATION: return FileCause::SharingViolation;
    case ERROR_LOCK_VIOLATION: return FileCause::LockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return FileCause::DiskFull;
    case ERROR_HANDLE_EOF: return FileCause::EndOfFile;
    default: return FileCause::Generic;
  }
}
