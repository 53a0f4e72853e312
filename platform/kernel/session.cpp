#include "platform/kernel/session.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

namespace {

// The shared temporary folder's name for the user: predictable, so another user may make it first.
std::string TemporaryFolderPath() { return "/tmp/ormel-" + std::to_string(::geteuid()); }

// A folder that nobody but the user can make: under the user's cache folder, named after the
// machine, since a home shared between machines must not mix their sessions.
std::string HomeFolderPath() {
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    cache = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string folder = home && *home == '/' ? home : "";
    if (folder.empty()) {
      if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir) folder = user->pw_dir;
    }
    if (folder.empty()) return {};
    cache = JoinPath(folder, ".cache");
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || !*host) std::strcpy(host, "localhost");
  return JoinPath(JoinPath(cache, "ormel"), std::string("session-") + host);
}

// The temporary folder unless it exists and is not a private folder of the user's, which
// another user made it first; then the folder under the user's home.
std::string FallbackFolderPath() {
  const std::string temporary = TemporaryFolderPath();
  struct stat st {};
  if (::lstat(temporary.c_str(), &st) != 0 ? errno == ENOENT : IsPrivateFolder(temporary)) return temporary;
  const std::string home = HomeFolderPath();
  return home.empty() ? temporary : home;
}

}  // namespace

std::string SessionFolderPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return JoinPath(runtime, "ormel");
  return FallbackFolderPath();
}

std::optional<std::string> SessionFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    if (!EnsureFolder(runtime, 0700)) return std::nullopt;
    const std::string folder = JoinPath(runtime, "ormel");
    if (!MakePrivateFolder(folder)) return std::nullopt;
    return folder;
  }
  const std::string temporary = TemporaryFolderPath();
  if (FallbackFolderPath() == temporary && MakePrivateFolder(temporary)) return temporary;
  // Another user made the temporary folder first, perhaps only a moment ago.
  const std::string home = HomeFolderPath();
  if (home.empty() || !EnsureFolder(FolderOf(home), 0700) || !MakePrivateFolder(home)) return std::nullopt;
  return home;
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
