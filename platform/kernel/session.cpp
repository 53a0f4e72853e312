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

// A folder that is there but not safe is refused as one the user may not use.
Result<void> MakePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return LastError("mkdir");
  if (!IsPrivateFolder(path)) return Error{EACCES, "lstat"};
  return {};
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

Result<std::string> SessionFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    if (Result<void> made = EnsureFolder(runtime, 0700); !made) return made.error();
    const std::string folder = JoinPath(runtime, "ormel");
    if (Result<void> made = MakePrivateFolder(folder); !made) return made.error();
    return folder;
  }
  const std::string temporary = TemporaryFolderPath();
  if (FallbackFolderPath() == temporary && MakePrivateFolder(temporary)) return temporary;
  // Another user made the temporary folder first, perhaps only a moment ago.
  const std::string home = HomeFolderPath();
  if (home.empty()) return Error{ENOENT, "getpwuid"};
  if (Result<void> made = EnsureFolder(FolderOf(home), 0700); !made) return made.error();
  if (Result<void> made = MakePrivateFolder(home); !made) return made.error();
  return home;
}

Result<std::string> SessionObjectPath(std::string_view kind, std::string_view name) {
  if (name.empty() || name.size() > 200 || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return Error{EINVAL, "open"};
  auto folder = SessionFolder();
  if (!folder) return folder.error();
  std::string file(kind);
  file += '.';
  file += name;
  return JoinPath(*folder, file);
}

Result<UniqueFd> OpenSessionFile(const std::string& path, bool bCreate) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  if (bCreate) flags |= O_CREAT;
  UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd.IsValid()) return LastError("open");
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return LastError("fstat");
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Error{EACCES, "open"};
  return fd;
}

}  // namespace kernel
