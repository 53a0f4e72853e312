#include "platform/kernel/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/kernel/descriptor.h"
#include "platform/kernel/paths.h"

namespace kernel {

namespace {

// A folder is safe when it is a real folder of ours that nobody else may enter.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool MakePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsPrivateFolder(path);
}

}  // namespace

std::string SessionFolderPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return JoinPath(runtime, "ormel");
  return "/tmp/ormel-" + std::to_string(::geteuid());
}

std::optional<std::string> SessionFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && !EnsureFolder(runtime, 0700)) return std::nullopt;
  const std::string folder = SessionFolderPath();
  if (!MakePrivateFolder(folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> SessionObjectPath(std::string_view kind, std::string_view name) {
  if (name.empty() || name.size() > 200 || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return std::nullopt;
  auto folder = SessionFolder();
  if (!folder) return std::nullopt;
  std::string file(kind);
  file += '.';
  file += name;
  return JoinPath(*folder, file);
}

int OpenSessionFile(const std::string& path, bool bCreate) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  if (bCreate) flags |= O_CREAT;
  UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd.IsValid()) return -1;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return -1;
  return fd.Release();
}

}  // namespace kernel
