#include "platform/kernel/save_file.h"

#include <random>

#include "platform/kernel/paths.h"
#include "platform/kernel/win32_handle.h"

// The save on Windows: the new file is written beside the target and always moved over it with
// MoveFileExA; a file's identity there is its name, and new files take the folder's
// permissions. An existing target is held open with a LockFileEx lock while the new file is
// written, so a target that another program has locked fails with ERROR_SHARING_VIOLATION; the
// hold ends just before the move, since Windows replaces no file that is open.

namespace kernel {

namespace {

constexpr std::size_t kMaxTempBase = 200;

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

HANDLE Handle(const UniqueFd& fd) { return win32::ToHandle(fd.Get()); }

}  // namespace

Error SaveFile::NotOpen(const char* operation) { return Error{ERROR_INVALID_HANDLE, operation}; }

void SaveFile::RemoveFile(const std::string& path) { ::DeleteFileA(path.c_str()); }

Result<void> SaveFile::Open(const std::string& strPath, const SaveOptions& options) {
  Discard();
  m_failed = {};
  m_options = options;
  if (strPath.empty()) return Fail(Error{ERROR_PATH_NOT_FOUND, "CreateFileA"});
  m_strTarget = strPath;
  const DWORD attributes = ::GetFileAttributesA(m_strTarget.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(Error{ERROR_ACCESS_DENIED, "CreateFileA"});
    m_fdTarget.Reset(win32::FromHandle(::CreateFileA(m_strTarget.c_str(), GENERIC_WRITE,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!m_fdTarget.IsValid()) return Fail(LastError("CreateFileA"));
    if (::GetFileType(Handle(m_fdTarget)) != FILE_TYPE_DISK) return Fail(Error{ERROR_BAD_FILE_TYPE, "GetFileType"});
    OVERLAPPED whole{};
    if (!::LockFileEx(Handle(m_fdTarget), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &whole)) {
      // Another program's lock is its hold on the file, whichever error the lock names.
      return Fail(Error{ERROR_SHARING_VIOLATION, "LockFileEx"});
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
    return Fail(Error{static_cast<int>(error), "CreateFileA"});
  }
  m_buffer.reserve(kBufferSize);
  m_method = SaveMethod::Rename;
  return {};
}

Result<void> SaveFile::Commit() {
  if (!m_failed) return m_failed;
  if (!m_fdTemp.IsValid()) return NotOpen("CloseHandle");
  if (Result<void> flushed = FlushBuffer(); !flushed) return flushed;
  if (m_options.durability == Durability::Flushed && !::FlushFileBuffers(Handle(m_fdTemp))) {
    return Fail(LastError("FlushFileBuffers"));
  }
  if (Result<void> closed = m_fdTemp.Close(); !closed) return Fail(closed.error());
  m_fdTarget.Reset();
  if (!::MoveFileExA(m_strTemp.c_str(), m_strTarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(LastError("MoveFileExA"));
  }
  m_strTemp.clear();
  CloseAll();
  return {};
}

}  // namespace kernel
