/*
 * Gives the path helpers their Windows form, in which both slash kinds separate names and a drive
 * root keeps its separator. EnsureFolder climbs to the nearest existing parent and creates folders
 * on the way back down.
 */
#include "platform/kernel/paths.h"

#include <windows.h>

namespace kernel {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// The Windows directory itself, where the program's profile files have always lived.
std::string ConfigFolder() {
  char folder[MAX_PATH + 1] = {};
  const UINT n = ::GetWindowsDirectoryA(folder, sizeof folder);
  // When the buffer is too small the call returns the size it needs, so only a count below the
  // buffer size is a usable path.
  return (n > 0 && n < sizeof folder) ? std::string(folder, n) : std::string("C:\\windows");
}

Result<void> EnsureFolder(const std::string& path, unsigned) {
  if (path.empty()) return Error{ERROR_PATH_NOT_FOUND, "CreateDirectoryA"};
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Error{ERROR_DIRECTORY, "CreateDirectoryA"};
    return {};
  }
  const auto slash = path.find_last_of("/\\");
  // The climb stops below a drive root: for "C:\data" the character before the slash is ':', so
  // "C:" is never passed on as a folder.
  if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':') {
    if (Result<void> parent = EnsureFolder(path.substr(0, slash), 0700); !parent) return parent;
  }
  if (!::CreateDirectoryA(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return LastError("CreateDirectoryA");
  }
  return {};
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (IsSeparator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // The root keeps its slash: "C:\a.ini" gives "C:\", because "C:" alone means the current folder
  // of that drive.
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// Windows programs meet no symbolic links in the places this program writes.
Result<void> ResolveLinks(std::string&) { return {}; }

}  // namespace kernel
