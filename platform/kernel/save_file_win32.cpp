#include "platform/kernel/save_file.h"

#include <cerrno>
#include <random>

#include "platform/kernel/paths.h"
#include "platform/kernel/win32_handle.h"

// The save on Windows: the new file is written beside the target and always moved over it with
// MoveFileExA; a file's identity there is its name, and new files take the folder's permissions. An existing target is held open with a LockFileEx lock while the new file is
// written, so a target that another program has locked fails with SharingViolation; the hold
// ends just before the move, since Windows replaces no file that is open.

namespace kernel {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kMaxTempBase = 200;

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How the system's error codes become the classes of file errors.
FileCause FileCauseFromError(DWORD error) {
  switch (error) {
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
    case ERROR_SHARING_VIOLATION: return FileCause::SharingViolation;
    case ERROR_LOCK_VIOLATION: return FileCause::LockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return FileCause::DiskFull;
    case ERROR_HANDLE_EOF: return FileCause::EndOfFile;
    default: return FileCause::Generic;
  }
}

HANDLE Handle(const UniqueFd& fd) { return win32::ToHandle(fd.Get()); }

}  // namespace

// The C run-time library's errno values, for callers that have one.
FileCause FileCauseFromErrno(int nErrno) {
  switch (nErrno) {
    case 0: return FileCause::None;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return FileCause::BadPath;
    case EMFILE:
    case ENFILE: return FileCause::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return FileCause::AccessDenied;
    case EBADF: return FileCause::InvalidFile;
    case EIO: return FileCause::HardIO;
    case EBUSY: return FileCause::SharingViolation;
    case ENOSPC:
    case EFBIG: return FileCause::DiskFull;
    default: return FileCause::Generic;
  }
}

SaveFile::~SaveFile() { Discard(); }

FileCause SaveFile::Fail(FileCause cause) {
  Discard();
  m_method = SaveMethod::None;
  m_failed = cause;
  return cause;
}

FileCause SaveFile::Open(const std::string& strPath, const SaveOptions& options) {
  Discard();
  m_failed = FileCause::None;
  m_method = SaveMethod::None;
  m_options = options;
  m_buffer.clear();
  if (strPath.empty()) return Fail(FileCause::BadPath);
  m_strTarget = strPath;
  const DWORD attributes = ::GetFileAttributesA(m_strTarget.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(FileCause::AccessDenied);
    m_fdTarget.Reset(win32::FromHandle(::CreateFileA(m_strTarget.c_str(), GENERIC_WRITE,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!m_fdTarget.IsValid()) return Fail(FileCauseFromError(::GetLastError()));
    if (::GetFileType(Handle(m_fdTarget)) != FILE_TYPE_DISK) return Fail(FileCause::Generic);
    OVERLAPPED whole{};
    if (!::LockFileEx(Handle(m_fdTarget), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &whole)) {
      return Fail(FileCause::SharingViolation);
    }
  }
  std::random_device seed;
  std::mt19937_64 random(seed());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string base = JoinPath(FolderOf(m_strTarget), "~" + NameOf(m_strTarget).substr(0, kMaxTempBase) + ".");
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    m_strTemp = base;
    for (int i = 0; i < 8; ++i) m_strTemp += kLetters[random() % (sizeof kLetters - 1)];
    m_fdTemp.Reset(win32::FromHandle(::CreateFileA(m_strTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr)));
    error = m_fdTemp.IsValid() ? ERROR_SUCCESS : ::GetLastError();
  }
  if (!m_fdTemp.IsValid()) {
    m_strTemp.clear();
    return Fail(FileCauseFromError(error));
  }
  m_buffer.reserve(kBufferSize);
  m_method = SaveMethod::Rename;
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
  ::SetLastError(ERROR_SUCCESS);
  if (!WriteAll(m_fdTemp.Get(), m_buffer)) {
    const DWORD error = ::GetLastError();
    return Fail(error == ERROR_SUCCESS ? FileCause::HardIO : FileCauseFromError(error));
  }
  m_buffer.clear();
  return FileCause::None;
}

FileCause SaveFile::Commit() {
  if (m_failed != FileCause::None) return m_failed;
  if (!m_fdTemp.IsValid()) return FileCause::InvalidFile;
  if (const FileCause cause = FlushBuffer(); cause != FileCause::None) return cause;
  if (m_options.durability == Durability::Flushed && !::FlushFileBuffers(Handle(m_fdTemp))) {
    return Fail(FileCauseFromError(::GetLastError()));
  }
  if (!m_fdTemp.Close()) return Fail(FileCauseFromError(::GetLastError()));
  m_fdTarget.Reset();
  if (!::MoveFileExA(m_strTemp.c_str(), m_strTarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(FileCauseFromError(::GetLastError()));
  }
  m_strTemp.clear();
  CloseAll();
  return FileCause::None;
}

void SaveFile::Discard() {
  m_fdTemp.Reset();
  if (!m_strTemp.empty()) {
    ::DeleteFileA(m_strTemp.c_str());
    m_strTemp.clear();
  }
  CloseAll();
}

void SaveFile::CloseAll() {
  m_fdTarget.Reset();
  m_buffer.clear();
}

}  // namespace kernel
