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

FileCause SaveFile::Open(const std::string& strPath) {
  Discard();
  m_failed = FileCause::None;
  m_buffer.clear();
  if (strPath.empty()) return Fail(FileCause::BadPath);
  m_strTarget = strPath;
  if (const int err = ResolveLinks(m_strTarget)) return Fail(FileCauseFromErrno(err));

  struct stat st {};
  const bool bExists = ::stat(m_strTarget.c_str(), &st) == 0;
  if (bExists) {
    // Only a regular file is replaced: a device or a pipe would be swapped for a plain file.
    if (!S_ISREG(st.st_mode)) return Fail(S_ISDIR(st.st_mode) ? FileCause::AccessDenied : FileCause::Generic);
    // Opening it for writing asks the same permission as writing it in place would.
    m_fdTarget.Reset(::open(m_strTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!m_fdTarget.IsValid()) return Fail(FileCauseFromErrno(errno));
    if (::flock(m_fdTarget.Get(), LOCK_EX | LOCK_NB) != 0) return Fail(FileCauseFromErrno(errno));
  }

  m_fdTemp.Reset(CreateTemp(FolderOf(m_strTarget), NameOf(m_strTarget), m_strTemp));
  if (!m_fdTemp.IsValid()) {
    m_strTemp.clear();
    return Fail(FileCauseFromErrno(errno));
  }
  if (bExists) {
    // The owner is kept where this process may set it; otherwise the file becomes this user's,
    // as any editor's save would make it. The permission bits are always kept.
    [[maybe_unused]] const int nOwnerKept = ::fchown(m_fdTemp.Get(), st.st_uid, st.st_gid);
    if (::fchmod(m_fdTemp.Get(), st.st_mode & 07777) != 0) return Fail(FileCauseFromErrno(errno));
  }
  m_buffer.reserve(kBufferSize);
  return FileCause::None;
}

FileCause SaveFile::Write(std::string_view data) {
  if (m_failed != FileCause::None) return m_failed;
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

FileCause SaveFile::Commit() {
  if (m_failed != FileCause::None) return m_failed;
  if (!m_fdTemp.IsValid()) return FileCause::InvalidFile;
  if (const FileCause cause = FlushBuffer(); cause != FileCause::None) return cause;
  if (::fsync(m_fdTemp.Get()) != 0 && errno != EINVAL) return Fail(FileCauseFromErrno(errno));
  if (!m_fdTemp.Close() && errno != EINTR) return Fail(FileCauseFromErrno(errno));
  if (::rename(m_strTemp.c_str(), m_strTarget.c_str()) != 0) return Fail(FileCauseFromErrno(errno));
  m_strTemp.clear();
  // The rename itself reaches the disk with the folder; a folder that cannot be synced still
  // holds the new file.
  const UniqueFd folder(::open(FolderOf(m_strTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.IsValid()) ::fsync(folder.Get());
  CloseAll();
  return FileCause::None;
}

void SaveFile::Discard() {
  m_fdTemp.Reset();
  if (!m_strTemp.empty()) {
    ::unlink(m_strTemp.c_str());
    m_strTemp.clear();
  }
  CloseAll();
}

void SaveFile::CloseAll() {
  m_fdTarget.Reset();
  m_buffer.clear();
}

}  // namespace kernel
