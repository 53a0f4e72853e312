#pragma once
// Private profile (INI) files. Any thread; every call reads the file anew.
//
// Section and key names compare without regard to case. The first matching section and the
// first matching key in it win. Lines starting with ';' or '#' are comments. A value is the
// text after the first '=', trimmed, with one pair of enclosing quotes removed.

#include <optional>
#include <string>
#include <string_view>

namespace kernel {

// A file name without a folder names a file in the configuration folder; there the exact name
// is preferred and otherwise a name that differs only in letter case is taken.
std::string ResolveProfilePath(const std::string& file);

// The value text of a key, or nothing when the file, the section or the key is missing.
std::optional<std::string> GetPrivateProfileString(std::string_view section, std::string_view key,
                                                   const std::string& file);

// The integer of a key: optional sign, then decimal digits or 0x and hex digits, read up to the
// first other character ("12abc" is 12, "abc" is 0), wrapping at 32 bits. A missing or empty
// value gives the default.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::string& file);

// The integer rule above applied to one text. Exposed for the parsers that share it.
int ParseProfileInt(std::string_view text);

}  // namespace kernel
