#include "platform/kernel/session.h"

#include "platform/kernel/paths.h"
#include "platform/kernel/win32_handle.h"

// Windows keeps named objects in the user's session itself. The session folder is a folder of
// the user's own temporary folder, for the few files that stand beside those objects.

namespace kernel {

std::string SessionFolderPath() {
  char folder[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathA(sizeof folder, folder);
  return JoinPath(n > 0 && n < sizeof folder ? std::string(folder, n) : std::string("C:\\windows\\temp"), "ormel");
}

Result<std::string> SessionFolder() {
  std::string folder = SessionFolderPath();
  if (Result<void> made = EnsureFolder(folder, 0700); !made) return made.error();
  return folder;
}

Result<std::string> SessionObjectPath(std::string_view kind, std::string_view name) {
  if (name.empty() || name.size() > 200 || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return Error{ERROR_INVALID_NAME, "CreateFileA"};
  }
  const auto folder = SessionFolder();
  if (!folder) return folder.error();
  return JoinPath(*folder, std::string(kind) + "." + std::string(name));
}

Result<UniqueFd> OpenSessionFile(const std::string& path, bool bCreate) {
  UniqueFd fd(win32::FromHandle(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              bCreate ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!fd.IsValid()) return LastError("CreateFileA");
  return fd;
}

}  // namespace kernel
