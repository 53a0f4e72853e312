#include "platform/kernel/profile.h"

#include <cctype>
#include <cstdint>

#include "platform/kernel/text.h"

// The parsing of profile texts, the same on every platform.

namespace kernel {

namespace {

std::string_view TrimText(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

int DigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

}  // namespace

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
    std::string_view line = TrimText(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (inSection) return std::nullopt;  // the first matching section has ended
      const auto close = line.find(']');
      const std::string_view name = TrimText(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      inSection = !sectionSeen && EqualNoCase(name, section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || !EqualNoCase(TrimText(line.substr(0, eq)), key)) continue;
    std::string_view value = TrimText(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

int ParseProfileInt(std::string_view text) {
  text = TrimText(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && DigitOf(text[2]) < 16) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = DigitOf(c);
    if (digit >= static_cast<int>(base)) break;
    value = value * base + static_cast<std::uint32_t>(digit);
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

}  // namespace kernel
