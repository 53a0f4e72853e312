#include "platform/kernel/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/kernel/descriptor.h"
#include "platform/kernel/paths.h"

namespace kernel {

namespace {

void Refuse(const std::string& path, const char* why) {
  char line[1200];
  std::snprintf(line, sizeof line, "Settings file %s refused: %s; its defaults apply", path.c_str(), why);
  ReportProfileProblem(line);
}

}  // namespace

ProfileText ReadProfileFile(const std::string& file) {
  ProfileText profile;
  const std::string path = ResolveProfilePath(file);
  profile.path = path;
  // Non-blocking, so that a FIFO in the file's place cannot stall the caller; it is refused below.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.IsValid()) {
    if (errno != ENOENT && errno != ENOTDIR) Refuse(path, "it cannot be opened");
    return profile;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Refuse(path, "it is not a regular file");
    return profile;
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxProfileSize) {
    Refuse(path, "it is larger than 1 MiB");
    return profile;
  }
  // A file that grows past the bound while it is read, or fails to be read, is refused too.
  if (!ReadAll(fd.Get(), profile.text, kMaxProfileSize)) {
    Refuse(path, "it cannot be read whole, or it grew larger than 1 MiB");
    profile.text.clear();
    return profile;
  }
  profile.bPresent = true;
  return profile;
}

std::string ResolveProfilePath(const std::string& file) {
  if (file.find('/') != std::string::npos) return file;
  const std::string folder = ConfigFolder();
  const std::string exact = JoinPath(folder, file);
  struct stat st {};
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  std::string found = exact;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (::strcasecmp(entry->d_name, file.c_str()) == 0) {
        found = JoinPath(folder, entry->d_name);
        break;
      }
    }
    ::closedir(dir);
  }
  return found;
}

}  // namespace kernel
