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

std::optional<std::string> SessionFolder() {
  std::string folder = SessionFolderPath();
  if (!EnsureFolder(folder, 0700)) return std::nullopt;
  return folder;
}

std::optional<std::string> SessionObjectPath(std::string_view kind, std::string_view name) {
  if (name.empty() || name.size() > 200 || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto folder = SessionFolder();
  if (!folder) return std::nullopt;
  return JoinPath(*folder, std::string(kind) + "." + std::string(name));
}

int OpenSessionFile(const std::string& path, bool bCreate) {
  return win32::FromHandle(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, bCreate ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                         nullptr));
}

}  // namespace kernel
