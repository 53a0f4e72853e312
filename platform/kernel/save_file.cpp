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

Error SaveFile::NotOpen(const char* operation) { return Error{EBADF, operation}; }

void SaveFile::RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

Result<void> SaveFile::Open(const std::string& strPath, const SaveOptions& options) {
  Discard();
  m_failed = {};
  m_options = options;
  if (strPath.empty()) return Fail(Error{ENOENT, "open"});
  m_strTarget = strPath;
  if (Result<void> resolved = ResolveLinks(m_strTarget); !resolved) return Fail(resolved.error());

  struct stat st {};
  const bool bExists = ::stat(m_strTarget.c_str(), &st) == 0;
  if (bExists) {
    // Only a regular file is replaced: a device or a pipe would be swapped for a plain file.
    if (!S_ISREG(st.st_mode)) return Fail(Error{S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "open"});
    // Opening it for writing asks the same permission as writing it in place would. Reading is
    // needed only where it is written in place.
    m_fdTarget.Reset(::open(m_strTarget.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!m_fdTarget.IsValid() && errno == EACCES) {
      m_fdTarget.Reset(::open(m_strTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    }
    if (!m_fdTarget.IsValid()) return Fail(LastError("open"));
    if (::flock(m_fdTarget.Get(), LOCK_EX | LOCK_NB) != 0) return Fail(LastError("flock"));
    // The file that was opened, should the name have moved meanwhile.
    if (::fstat(m_fdTarget.Get(), &st) != 0) return Fail(LastError("fstat"));
  }

  // A file with other links would be split from them by a rename.
  if (bExists && st.st_nlink != 1) return StartInPlace();
  m_fdTemp.Reset(CreateTemp(FolderOf(m_strTarget), NameOf(m_strTarget), m_strTemp));
  if (!m_fdTemp.IsValid()) {
    const Error error = LastError("open");
    m_strTemp.clear();
    // A folder where no file may be made still lets a writable file be written in place.
    if (bExists && (error.number == EACCES || error.number == EPERM)) return StartInPlace();
    return Fail(error);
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
    return Fail(LastError("fchmod"));
  }
  m_method = SaveMethod::Rename;
  m_buffer.reserve(kBufferSize);
  return {};
}

// Reads the old content and keeps a copy of it in the cache folder, flushed, before any byte of
// the target changes.
Result<void> SaveFile::StartInPlace() {
  const int fd = m_fdTarget.Get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) return Fail(Error{EACCES, "open"});
  m_old.clear();
  if (::lseek(fd, 0, SEEK_SET) != 0) return Fail(LastError("lseek"));
  if (Result<void> read = ReadAll(fd, m_old); !read) return Fail(read.error());
  const std::string cache = CacheFolder();
  if (Result<void> folder = EnsureFolder(cache, 0700); !folder) return Fail(folder.error());
  UniqueFd copy(CreateTemp(cache, NameOf(m_strTarget), m_strCopy));
  if (!copy.IsValid()) {
    m_strCopy.clear();
    return Fail(LastError("open"));
  }
  if (::fchmod(copy.Get(), 0600) != 0) return Fail(LastError("fchmod"));
  if (Result<void> written = WriteAll(copy.Get(), m_old); !written) return Fail(written.error());
  if (::fsync(copy.Get()) != 0) return Fail(LastError("fsync"));
  if (Result<void> closed = copy.Close(); !closed) return Fail(closed.error());
  m_method = SaveMethod::InPlace;
  return {};
}

namespace {

// Writes the bytes over the file from its start; then the file is cut to their length.
Result<void> WriteOver(int fd, std::string_view data) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return LastError("lseek");
  if (Result<void> written = WriteAll(fd, data); !written) return written;
  if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) return LastError("ftruncate");
  return {};
}

}  // namespace

Result<void> SaveFile::CommitInPlace() {
  const int fd = m_fdTarget.Get();
  // The file is never shorter than the old content or the new while it is written: the cut
  // comes last.
  Result<void> result = WriteOver(fd, m_buffer);
  if (result && m_options.durability == Durability::Flushed && ::fsync(fd) != 0 && errno != EINVAL) {
    result = LastError("fsync");
  }
  if (result) {
    RemoveCopy();
    CloseAll();
    return {};
  }
  // The copy stays where the old content could not be put back.
  if (RestoreInPlace()) RemoveCopy();
  m_strCopy.clear();
  m_method = SaveMethod::None;
  CloseAll();
  m_failed = result;
  return result;
}

bool SaveFile::RestoreInPlace() {
  const int fd = m_fdTarget.Get();
  return WriteOver(fd, m_old) && (::fsync(fd) == 0 || errno == EINVAL);
}

Result<void> SaveFile::Commit() {
  if (!m_failed) return m_failed;
  if (m_method == SaveMethod::InPlace) return CommitInPlace();
  if (!m_fdTemp.IsValid()) return NotOpen("close");
  const bool bFlush = m_options.durability == Durability::Flushed;
  if (Result<void> flushed = FlushBuffer(); !flushed) return flushed;
  if (bFlush && ::fsync(m_fdTemp.Get()) != 0 && errno != EINVAL) return Fail(LastError("fsync"));
  if (Result<void> closed = m_fdTemp.Close(); !closed && closed.error().number != EINTR) return Fail(closed.error());
  if (::rename(m_strTemp.c_str(), m_strTarget.c_str()) != 0) return Fail(LastError("rename"));
  m_strTemp.clear();
  // The rename itself reaches the disk with the folder; a folder that cannot be synced still
  // holds the new file.
  if (bFlush) {
    const UniqueFd folder(::open(FolderOf(m_strTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsValid()) ::fsync(folder.Get());
  }
  CloseAll();
  return {};
}

Result<void> ReplaceFileAtomically(const std::string& file, std::string_view text, mode_t mode,
                                   Durability durability) {
  SaveFile save;
  if (Result<void> opened = save.Open(file, SaveOptions{mode, durability}); !opened) return opened;
  if (Result<void> written = save.Write(text); !written) return written;
  return save.Commit();
}

}  // namespace kernel
