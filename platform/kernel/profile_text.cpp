/*
 * Finds sections, keys and integers in the text of a profile file. One walker, ForEachKey, goes
 * through the lines and hands each key to a visitor; the look-up of a single key and the list of
 * keys are two such visitors. The Get functions read the file first and then ask that look-up. For
 * integers, ParseProfileInt always yields a number, and IsWholeNumber only decides whether a
 * complaint is due. Complaints leave through one atomic reporter pointer, those about numbers
 * after passing a locked set of sentences already sent.
 */
#include "platform/kernel/profile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>

#include "platform/kernel/text.h"
#include "platform/kernel/thread_safety.h"

// What profile files mean, the same on every platform; only finding and reading a file is each
// platform's own (profile.cpp, profile_win32.cpp).

namespace kernel {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// 99 lies above both bases, so a single comparison with the base stops at a non-digit, and at 'a'
// when reading decimal.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

void ReportToStandardError(const char* pszLine) { std::fprintf(stderr, "%s\n", pszLine); }

std::atomic<ProfileReporter> g_reporter{ReportToStandardError};

// The sentences about values already reported, so that a value read at every query is named
// once; bounded, as values may change while the program runs.
Mutex g_reportedMutex;
std::set<std::string> g_reported GUARDED_BY(g_reportedMutex);

// Also false for a new sentence once 100 are held: from then on further bad values go unreported,
// but the set stops growing.
bool FirstReport(const std::string& line) {
  MutexLock lock(g_reportedMutex);
  return g_reported.size() < 100 && g_reported.insert(line).second;
}

}  // namespace

void ReportProfileProblem(const std::string& line) { g_reporter.load()(line.c_str()); }

void ReportRefusedProfile(const std::string& path, const char* pszWhy) {
  char line[1200];
  // A sentence too long for the buffer is cut, not overrun.
  std::snprintf(line, sizeof line, "Settings file %s refused: %s; its defaults apply", path.c_str(), pszWhy);
  ReportProfileProblem(line);
}

// Null brings back the default, so the pointer loaded in ReportProfileProblem can be called
// without a test.
void SetProfileReporter(ProfileReporter reporter) { g_reporter = reporter ? reporter : ReportToStandardError; }

namespace {

// Calls visit(key, value) for each key line of the first section of that name, in order.
template <typename Visit>
void ForEachKey(const ProfileText& profile, std::string_view section, Visit visit) {
  if (!profile.bPresent) return;
  bool inSection = false;
  bool sectionSeen = false;
  std::string_view rest = profile.text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view raw = rest.substr(0, nl);
    // The last line may lack a newline; then the whole rest is consumed, which ends the loop.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (inSection) return;  // the first matching section has ended
      const auto close = line.find(']');
      // In "[CLIENT]" the bracket closes at index 7, so 6 characters from index 1 are the name.
      // Without a closing bracket the rest of the line is taken.
      const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      inSection = !sectionSeen && EqualNoCase(name, section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    // The size test keeps a lone quote from counting as both ends of a pair. Trimming came before,
    // so blanks inside the quotes survive.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!visit(Trim(line.substr(0, eq)), value)) return;
  }
}

}  // namespace

std::optional<std::string> FindProfileString(const ProfileText& profile, std::string_view section,
                                             std::string_view key) {
  std::optional<std::string> found;
  ForEachKey(profile, section, [&](std::string_view name, std::string_view value) {
    if (!EqualNoCase(name, key)) return true;
    // The views point into the profile's text, so the value is copied to outlive it; returning
    // false then ends the walk at the first match.
    found = std::string(value);
    return false;
  });
  return found;
}

std::vector<std::string> ProfileKeys(const ProfileText& profile, std::string_view section) {
  std::vector<std::string> keys;
  ForEachKey(profile, section, [&](std::string_view name, std::string_view) {
    // A key repeated in another letter case counts as the same one, and the spelling met first is
    // kept.
    const bool bSeen = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return EqualNoCase(k, name); });
    if (!bSeen) keys.emplace_back(name);
    return true;
  });
  return keys;
}

std::optional<std::string> GetPrivateProfileString(std::string_view section, std::string_view key,
                                                   const std::string& file) {
  return FindProfileString(ReadProfileFile(file), section, key);
}

namespace {

// Whether the integer rule reads the whole text: a sign, then decimal digits or 0x and hex digits.
bool IsWholeNumber(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  unsigned base = 10;
  // Must accept the same prefixes as ParseProfileInt. For "0xg" the prefix is dropped here, but
  // 'g' then fails the digit test, so the text is still no number.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  return !text.empty() && std::all_of(text.begin(), text.end(), [base](char c) { return DigitValue(c) < static_cast<int>(base); });
}

}  // namespace

int ParseProfileInt(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  // The prefix counts only with a hex digit behind it; "0x" and "0xg" are read as decimal and stop
  // at the 'x', giving 0.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && DigitValue(text[2]) < 16) {
    base = 16;
    text.remove_prefix(2);
  }
  // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967297" is 2^32 + 1
  // and gives 1.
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
  const ProfileText profile = ReadProfileFile(file);
  const auto value = FindProfileString(profile, section, key);
  // Quotes may have kept blanks in the value, so it is trimmed again before it counts as empty.
  if (!value || Trim(*value).empty()) return defaultValue;
  const int number = ParseProfileInt(*value);
  if (!IsWholeNumber(*value)) {
    char line[1400];
    const int nShown = static_cast<int>(std::min<std::size_t>(value->size(), 400));
    // A view need not end in a null character, so key, value and section are printed with explicit
    // lengths, which also cap them.
    std::snprintf(line, sizeof line, "Settings file %s: %.*s=%.*s in [%.*s] is not a number; %d is used",
                  profile.path.c_str(), static_cast<int>(std::min<std::size_t>(key.size(), 200)), key.data(), nShown,
                  value->data(), static_cast<int>(std::min<std::size_t>(section.size(), 200)), section.data(), number);
    // The sentence contains the value, so a changed bad value is reported anew. The lock is
    // already released when the reporter runs.
    if (FirstReport(line)) ReportProfileProblem(line);
  }
  return number;
}

}  // namespace kernel
