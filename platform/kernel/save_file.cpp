#include "platform/kernel/save_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>

#include "platform/kernel/paths.h"

namespace kernel {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// Room left in a name for the dot and the random suffix of the new file.
constexpr std::size_t kMaxTempBase = 200;

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a file of a fresh name in the folder, with the mode the umask allows.
int CreateTemp(const std::string& folder, const std::string& name, std::string& tempPath) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string base = folder + "/." + name.substr(0, kMaxTempBase) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = base;
    for (int i = 0; i < 8; ++i) tempPath += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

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
FileCause FileCauseFromErrno(int nErrno) {
  switch (nErrno) {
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

SaveFile::~SaveFile() { Discard(); }

FileCause SaveFile::Fail(FileCause cause) {
  Discard();
  m_failed = cause;
  return cause;
}

FileCause SaveFile::Open(const std::string& strPath, const SaveOptions& options) {
  Discard();
  m_failed = FileCause::None;
  m_options = options;
  if (strPath.empty()) return Fail(FileCause::BadPath);
  m_strTarget = strPath;
  if (const int err = ResolveLinks(m_strTarget)) return Fail(FileCauseFromErrno(err));

  struct stat st {};
  const bool bExists = ::stat(m_strTarget.c_str(), &st) == 0;
  if (bExists) {
    // Only a regular file is replaced: a device or a pipe would be swapped for a plain file.
    if (!S_ISREG(st.st_mode)) return Fail(S_ISDIR(st.st_mode) ? FileCause::AccessDenied : FileCause::Generic);
    // Opening it for writing asks the same permission as writing it in place would. Reading is
    // needed only where it is written in place.
    m_fdTarget.Reset(::open(m_strTarget.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!m_fdTarget.IsValid() && errno == EACCES) {
      m_fdTarget.Reset(::open(m_strTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    }
    if (!m_fdTarget.IsValid()) return Fail(FileCauseFromErrno(errno));
    if (::flock(m_fdTarget.Get(), LOCK_EX | LOCK_NB) != 0) return Fail(FileCauseFromErrno(errno));
    // The file that was opened, should the name have moved meanwhile.
    if (::fstat(m_fdTarget.Get(), &st) != 0) return Fail(FileCauseFromErrno(errno));
  }

  // A file with other links would be split from them by a rename.
  if (bExists && st.st_nlink != 1) return StartInPlace();
  m_fdTemp.Reset(CreateTemp(FolderOf(m_strTarget), NameOf(m_strTarget), m_strTemp));
  if (!m_fdTemp.IsValid()) {
    const int err = errno;
    m_strTemp.clear();
    // A folder where no file may be made still lets a writable file be written in place.
    if (bExists && (err == EACCES || err == EPERM)) return StartInPlace();
    return Fail(FileCauseFromErrno(err));
  }
  if (bExists) {
    // The new file takes the target's place only as the same owner, group and permission bits.
    if (::fchown(m_fdTemp.Get(), st.st_uid, st.st_gid) != 0 || ::fchmod(m_fdTemp.Get(), st.st_mode & 07777) != 0) {
      m_fdTemp.Reset();
      ::unlink(m_strTemp.c_str());
      m_strTemp.clear();
      return StartInPlace();
    }
  } else if (m_options.newFileMode && ::fchmod(m_fdTemp.Get(), *m_options.newFileMode & 07777) != 0) {
    return Fail(FileCauseFromErrno(errno));
  }
  m_method = SaveMethod::Rename;
  m_buffer.reserve(kBufferSize);
  return FileCause::None;
}

// Reads the old content and keeps a copy of it in the cache folder, flushed, before any byte of
// the target changes.
FileCause SaveFile::StartInPlace() {
  const int fd = m_fdTarget.Get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) return Fail(FileCause::AccessDenied);
  m_old.clear();
  if (::lseek(fd, 0, SEEK_SET) != 0 || !ReadAll(fd, m_old)) return Fail(FileCauseFromErrno(errno != 0 ? errno : EIO));
  const std::string cache = CacheFolder();
  if (!EnsureFolder(cache, 0700)) return Fail(FileCauseFromErrno(errno != 0 ? errno : EACCES));
  UniqueFd copy(CreateTemp(cache, NameOf(m_strTarget), m_strCopy));
  if (!copy.IsValid()) {
    m_strCopy.clear();
    return Fail(FileCauseFromErrno(errno));
  }
  errno = 0;
  if (::fchmod(copy.Get(), 0600) != 0 || !WriteAll(copy.Get(), m_old) || ::fsync(copy.Get()) != 0 || !copy.Close()) {
    return Fail(FileCauseFromErrno(errno != 0 ? errno : EIO));
  }
  m_method = SaveMethod::InPlace;
  return FileCause::None;
}

FileCause SaveFile::Write(std::string_view data) {
  if (m_failed != FileCause::None) return m_failed;
  if (m_method == SaveMethod::InPlace) {
    m_buffer.append(data);
    return FileCause::None;
  }
  if (!m_fdTemp.IsValid()) return FileCause::InvalidFile;
  if (m_buffer.size() + data.size() > kBufferSize) {
    if (const FileCause cause = FlushBuffer(); cause != FileCause::None) return cause;
  }
  if (data.size() >= kBufferSize) {
    m_buffer.assign(data);
    return FlushBuffer();
  }
  m_buffer.append(data);
  return FileCause::None;
}

FileCause SaveFile::FlushBuffer() {
  errno = 0;
  // A write that takes nothing and names no error counts as a device that failed.
  if (!WriteAll(m_fdTemp.Get(), m_buffer)) return Fail(FileCauseFromErrno(errno != 0 ? errno : EIO));
  m_buffer.clear();
  return FileCause::None;
}

namespace {

// Writes the bytes over the file from its start; then the file is cut to their length.
bool WriteOver(int fd, std::string_view data) {
  return ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, data) && ::ftruncate(fd, static_cast<off_t>(data.size())) == 0;
}

}  // namespace

FileCause SaveFile::CommitInPlace() {
  const int fd = m_fdTarget.Get();
  errno = 0;
  // The file is never shorter than the old content or the new while it is written: the cut
  // comes last.
  bool ok = WriteOver(fd, m_buffer);
  if (ok && m_options.durability == Durability::Flushed && ::fsync(fd) != 0 && errno != EINVAL) ok = false;
  if (ok) {
    RemoveCopy();
    CloseAll();
    return FileCause::None;
  }
  const FileCause cause = FileCauseFromErrno(errno != 0 ? errno : EIO);
  // The copy stays where the old content could not be put back.
  if (RestoreInPlace()) RemoveCopy();
  m_strCopy.clear();
  m_method = SaveMethod::None;
  CloseAll();
  m_failed = cause;
  return cause;
}

bool SaveFile::RestoreInPlace() {
  const int fd = m_fdTarget.Get();
  return WriteOver(fd, m_old) && (::fsync(fd) == 0 || errno == EINVAL);
}

void SaveFile::RemoveCopy() {
  if (!m_strCopy.empty()) ::unlink(m_strCopy.c_str());
  m_strCopy.clear();
}

FileCause SaveFile::Commit() {
  if (m_failed != FileCause::None) return m_failed;
  if (m_method == SaveMethod::InPlace) return CommitInPlace();
  if (!m_fdTemp.IsValid()) return FileCause::InvalidFile;
  const bool bFlush = m_options.durability == Durability::Flushed;
  if (const FileCause cause = FlushBuffer(); cause != FileCause::None) return cause;
  if (bFlush && ::fsync(m_fdTemp.Get()) != 0 && errno != EINVAL) return Fail(FileCauseFromErrno(errno));
  if (!m_fdTemp.Close() && errno != EINTR) return Fail(FileCauseFromErrno(errno));
  if (::rename(m_strTemp.c_str(), m_strTarget.c_str()) != 0) return Fail(FileCauseFromErrno(errno));
  m_strTemp.clear();
  // The rename itself reaches the disk with the folder; a folder that cannot be synced still
  // holds the new file.
  if (bFlush) {
    const UniqueFd folder(::open(FolderOf(m_strTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsValid()) ::fsync(folder.Get());
  }
  CloseAll();
  return FileCause::None;
}

void SaveFile::Discard() {
  m_fdTemp.Reset();
  if (!m_strTemp.empty()) {
    ::unlink(m_strTemp.c_str());
    m_strTemp.clear();
  }
  // Nothing of an in-place save reaches the target before its commit.
  RemoveCopy();
  CloseAll();
}

void SaveFile::CloseAll() {
  m_fdTarget.Reset();
  m_buffer.clear();
  m_buffer.shrink_to_fit();
  m_old.clear();
  m_old.shrink_to_fit();
  m_method = SaveMethod::None;
}

bool ReplaceFileAtomically(const std::string& file, std::string_view text, mode_t mode, Durability durability) {
  SaveFile save;
  return save.Open(file, SaveOptions{mode, durability}) == FileCause::None && save.Write(text) == FileCause::None &&
         save.Commit() == FileCause::None;
}

}  // namespace kernel
