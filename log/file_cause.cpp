#include "log/file_cause.h"

#include <cerrno>

// How errno values become the classes of file errors. The file is always created, so a missing
// name means a folder of the path is missing:
//   ENOENT, ENOTDIR, ENAMETOOLONG, ELOOP   3 bad path
//   EMFILE, ENFILE                         4 too many open files
//   EACCES, EPERM, EROFS, EISDIR           5 access denied
//   EBADF                                  6 invalid file
//   EMLINK                                 8 directory full (no room for another entry)
//   ESPIPE                                 9 bad seek
//   EIO                                   10 hardware input/output error
//   EWOULDBLOCK, EBUSY, ETXTBSY           11 sharing violation (another program holds the file)
//   ENOLCK, EDEADLK                       12 lock violation
//   ENOSPC, EDQUOT, EFBIG                 13 disk full (no room for the data)
//   anything else                          1 generic
// File not found (2), removal of the current directory (7) and end of file (14) have no
// counterpart when a file is written.
FileCause FileCauseOf(const kernel::Error& error) {
  switch (error.number) {
    case 0:
      return FileCause::None;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return FileCause::BadPath;
    case EMFILE:
    case ENFILE:
      return FileCause::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return FileCause::AccessDenied;
    case EBADF:
      return FileCause::InvalidFile;
    case EMLINK:
      return FileCause::DirectoryFull;
    case ESPIPE:
      return FileCause::BadSeek;
    case EIO:
      return FileCause::HardIO;
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY:
      return FileCause::SharingViolation;
    case ENOLCK:
    case EDEADLK:
      return FileCause::LockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FileCause::DiskFull;
    default:
      return FileCause::Generic;
  }
}
