#include "platform/kernel/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstdio>

#include "platform/kernel/descriptor.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/text.h"

namespace kernel {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

void ReportToStandardError(const char* pszLine) { std::fprintf(stderr, "%s\n", pszLine); }

std::atomic<ProfileReporter> g_reporter{ReportToStandardError};

void Refuse(const std::string& path, const char* why) {
  char line[1200];
  std::snprintf(line, sizeof line, "Settings file %s refused: %s; its defaults apply", path.c_str(), why);
  g_reporter.load()(line);
}

}  // namespace

void SetProfileReporter(ProfileReporter reporter) { g_reporter = reporter ? reporter : ReportToStandardError; }

ProfileText ReadProfileFile(const std::string& file) {
  ProfileText profile;
  const std::string path = ResolveProfilePath(file);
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
    return ProfileText{};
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

std::optional<std::string> FindProfileString(const ProfileText& profile, std::string_view section,
                                             std::string_view key) {
  if (!profile.bPresent) return std::nullopt;
  bool inSection = false;
  bool sectionSeen = false;
  std::string_view rest = profile.text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view raw = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (inSection) return std::nullopt;  // the first matching section has ended
      const auto close = line.find(']');
      const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      inSection = !sectionSeen && EqualNoCase(name, section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || !EqualNoCase(Trim(line.substr(0, eq)), key)) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> GetPrivateProfileString(std::string_view section, std::string_view key,
                                                   const std::string& file) {
  return FindProfileString(ReadProfileFile(file), section, key);
}

int ParseProfileInt(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && DigitValue(text[2]) < 16) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = DigitValue(c);
    if (digit >= static_cast<int>(base)) break;
    value = value * base + static_cast<std::uint32_t>(digit);
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::string& file) {
  const auto value = GetPrivateProfileString(section, key, file);
  if (!value || Trim(*value).empty()) return defaultValue;
  return ParseProfileInt(*value);
}

}  // namespace kernel
