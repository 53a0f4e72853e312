#include "platform/kernel/profile.h"

#include <atomic>
#include <cstdio>

#include "platform/kernel/descriptor.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/win32_handle.h"

// Our own operations bear the names of the system's; its macros would rename them.
#undef GetPrivateProfileInt
#undef GetPrivateProfileString

// Profile files through the system's own profile calls: a bare name is a file of the Windows
// directory, as it always was.

namespace kernel {

namespace {

void ReportToStandardError(const char* pszLine) { std::fprintf(stderr, "%s\n", pszLine); }

std::atomic<ProfileReporter> g_reporter{ReportToStandardError};

void Refuse(const std::string& path, const char* why) {
  char line[1200];
  std::snprintf(line, sizeof line, "Settings file %s refused: %s; its defaults apply", path.c_str(), why);
  g_reporter.load()(line);
}

bool HasFolder(const std::string& file) { return file.find_first_of("/\\:") != std::string::npos; }

// What no value can be, to tell a missing key from an empty one.
constexpr char kMissing[] = "\x01\x02missing\x02\x01";

}  // namespace

void SetProfileReporter(ProfileReporter reporter) { g_reporter = reporter ? reporter : ReportToStandardError; }

std::string ResolveProfilePath(const std::string& file) {
  return HasFolder(file) ? file : JoinPath(ConfigFolder(), file);
}

ProfileText ReadProfileFile(const std::string& file) {
  ProfileText profile;
  const std::string path = ResolveProfilePath(file);
  const UniqueFd handle(win32::FromHandle(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!handle.IsValid()) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) Refuse(path, "it cannot be opened");
    return profile;
  }
  HANDLE h = win32::ToHandle(handle.Get());
  LARGE_INTEGER size{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size)) {
    Refuse(path, "it is not a regular file");
    return profile;
  }
  if (static_cast<unsigned long long>(size.QuadPart) > kMaxProfileSize) {
    Refuse(path, "it is larger than 1 MiB");
    return profile;
  }
  if (!ReadAll(handle.Get(), profile.text, kMaxProfileSize)) {
    Refuse(path, "it is larger than 1 MiB");
    return ProfileText{};
  }
  profile.bPresent = true;
  return profile;
}

std::optional<std::string> GetPrivateProfileString(std::string_view section, std::string_view key,
                                                   const std::string& file) {
  const std::string strSection(section);
  const std::string strKey(key);
  char value[4096];
  const DWORD n = ::GetPrivateProfileStringA(strSection.c_str(), strKey.c_str(), kMissing, value, sizeof value,
                                             file.c_str());
  const std::string text(value, n);
  if (text == kMissing) return std::nullopt;
  return text;
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::string& file) {
  const std::string strSection(section);
  const std::string strKey(key);
  return static_cast<int>(::GetPrivateProfileIntA(strSection.c_str(), strKey.c_str(), defaultValue, file.c_str()));
}

}  // namespace kernel
