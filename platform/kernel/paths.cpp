/*
 * Builds the per-user folder paths from the environment, creates folders with their parents, and
 * takes paths apart or follows their links. The path helpers work on text alone, while
 * EnsureFolder and ResolveLinks ask the file system.
 */
#include "platform/kernel/paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kernel {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return (value && *value) ? std::string(value) : fallback;
}

}  // namespace

std::string ConfigFolder() {
  std::string base = EnvOr("XDG_CONFIG_HOME", "");
  // Without HOME the base becomes "/.config", since JoinPath adds no second slash after "/".
  if (base.empty()) base = JoinPath(EnvOr("HOME", "/"), ".config");
  return JoinPath(base, "ormel");
}

std::string CacheFolder() {
  std::string base = EnvOr("XDG_CACHE_HOME", "");
  if (base.empty()) base = JoinPath(EnvOr("HOME", "/"), ".cache");
  return JoinPath(base, "ormel");
}

Result<void> EnsureFolder(const std::string& path, unsigned mode) {
  if (path.empty()) return Error{ENOENT, "mkdir"};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return Error{ENOTDIR, "mkdir"};
    return {};
  }
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    // Missing parents get 0700 whatever the mode asked for: with only /a present, "/a/b/c" makes
    // /a/b private and gives the mode to c alone. The recursion ends at the first folder that
    // exists.
    if (Result<void> parent = EnsureFolder(path.substr(0, slash), 0700); !parent) return parent;
  }
  // Another process may create the folder between the stat and this call, so EEXIST is no failure.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return LastError("mkdir");
  return {};
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void> ResolveLinks(std::string& path) {
  constexpr int kMaxLinks = 40;
  for (int n = 0; n < kMaxLinks; ++n) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return LastError("lstat");
    }
    if (!S_ISLNK(st.st_mode)) return {};
    std::string target(PATH_MAX, '\0');
    const ssize_t nRead = ::readlink(path.c_str(), target.data(), target.size());
    if (nRead < 0) return LastError("readlink");
    // readlink cuts a long target silently, so a completely filled buffer may hold only part of
    // it.
    if (static_cast<std::size_t>(nRead) >= target.size()) return Error{ENAMETOOLONG, "readlink"};
    target.resize(static_cast<std::size_t>(nRead));
    if (target.empty()) return Error{ENOENT, "readlink"};
    // A relative target counts from the link's own folder: /a/b pointing to "c" becomes /a/c.
    path = target.front() == '/' ? target : FolderOf(path) + "/" + target;
  }
  return Error{ELOOP, "readlink"};
}

}  // namespace kernel
