#include "platform/kernel/profile.h"

#include <cstdio>

#include "platform/kernel/descriptor.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/win32_handle.h"

// Profile files of the Windows directory: a name without a folder (neither slash nor backslash
// nor drive) names a file there, as it always did. Their text is read by the same rules as on
// Linux (profile_text.cpp).

namespace kernel {

namespace {

bool HasFolder(const std::string& file) { return file.find_first_of("/\\:") != std::string::npos; }

}  // namespace

std::string ResolveProfilePath(const std::string& file) {
  return HasFolder(file) ? file : JoinPath(ConfigFolder(), file);
}

ProfileText ReadProfileFile(const std::string& file) {
  ProfileText profile;
  const std::string path = ResolveProfilePath(file);
  profile.path = path;
  const UniqueFd handle(win32::FromHandle(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!handle.IsValid()) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ReportRefusedProfile(path, "it cannot be opened");
    return profile;
  }
  HANDLE h = win32::ToHandle(handle.Get());
  LARGE_INTEGER size{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size)) {
    ReportRefusedProfile(path, "it is not a regular file");
    return profile;
  }
  if (static_cast<unsigned long long>(size.QuadPart) > kMaxProfileSize) {
    ReportRefusedProfile(path, "it is larger than 1 MiB");
    return profile;
  }
  if (!ReadAll(handle.Get(), profile.text, kMaxProfileSize)) {
    ReportRefusedProfile(path, "it is larger than 1 MiB");
    return ProfileText{};
  }
  profile.bPresent = true;
  return profile;
}

}  // namespace kernel
