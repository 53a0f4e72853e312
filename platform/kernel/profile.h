#pragma once
// Private profile (INI) files. Any thread; every call reads the file anew.
//
// Section and key names compare without regard to case. The first matching section and the
// first matching key in it win. Lines starting with ';' or '#' are comments. A value is the
// text after the first '=', trimmed, with one pair of enclosing quotes removed.
//
// Only a regular file of at most kMaxProfileSize bytes is read, without ever blocking on what
// stands in its place; any other file is refused, reported once per read through the profile
// reporter, and reads as a missing one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kernel {

inline constexpr std::size_t kMaxProfileSize = 1024 * 1024;

// Receives the sentence that tells why a profile file was refused. The default writes it to
// standard error. Any thread may report; the reporter is set once at start-up.
using ProfileReporter = void (*)(const char* pszLine);
void SetProfileReporter(ProfileReporter reporter);

// The whole text of a profile file read once, for several look-ups.
struct ProfileText {
  bool bPresent = false;  // false when the file is missing or was refused
  std::string text;
  std::string path;  // the file looked for
};
ProfileText ReadProfileFile(const std::string& file);

// The value text of a key in a text read before, or nothing.
std::optional<std::string> FindProfileString(const ProfileText& profile, std::string_view section,
                                             std::string_view key);

// The key names of a section in a text read before, each once, in the order of the file.
std::vector<std::string> ProfileKeys(const ProfileText& profile, std::string_view section);

// Hands one sentence about a settings file to the profile reporter.
void ReportProfileProblem(const std::string& line);

// Tells the profile reporter that the file at the path was refused, and why; its defaults apply.
void ReportRefusedProfile(const std::string& path, const char* pszWhy);

// A file name without a folder names a file in the configuration folder; there the exact name
// is preferred and otherwise a name that differs only in letter case is taken.
std::string ResolveProfilePath(const std::string& file);

// The value text of a key, or nothing when the file, the section or the key is missing.
std::optional<std::string> GetPrivateProfileString(std::string_view section, std::string_view key,
                                                   const std::string& file);

// The integer of a key: optional sign, then decimal digits or 0x and hex digits, read up to the
// first other character ("12abc" is 12, "abc" is 0), wrapping at 32 bits. A missing or empty
// value gives the default. A value that is not wholly a number is named once per process
// through the profile reporter, with the number it gives.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::string& file);

// The integer rule above applied to one text. Exposed for the parsers that share it.
int ParseProfileInt(std::string_view text);

}  // namespace kernel
