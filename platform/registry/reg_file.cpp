/*
 * Turns registry text into a RegTree and back. ParseRegFile cuts the text into lines, joins hex
 * continuations, sends headers through NormalizeKeyPath and EnsureKey, and stores what
 * ParseValueLine returns in the current key; a line that fails clears bClean and parsing goes on.
 * SerializeRegFile walks the keys in order and lets AppendValue pick a form that ParseData reads
 * back to the same type and bytes. Keys and values sit in vectors, with maps from folded names to
 * positions, so an append and its index entry must stay together.
 */
#include "platform/registry/reg_file.h"

#include <charconv>
#include <cstddef>
#include <optional>

namespace registry {

namespace {

// A byte takes three characters with its comma, so a full continuation line has 2 + 75 + 1 = 78
// characters.
constexpr std::size_t kBytesPerHexLine = 25;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads a quoted text at the start of s (s[0] is '"'), undoing the backslash escapes, and
// removes it from s. Nothing when the closing quote is missing.
std::optional<std::string> TakeQuoted(std::string_view& s) {
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      // s changes only on success; a caller that gets nothing still has the whole text.
      s.remove_prefix(i + 1);
      return out;
    }
    // A backslash before any other character is kept as it stands, so "c:\dir" reads the same as
    // "c:\\dir".
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) ++i;
    out.push_back(s[i]);
  }
  return std::nullopt;
}

// s whole as hex digits, at most maxDigits (8 at the most) of them.
std::optional<std::uint32_t> ParseHexNumber(std::string_view s, std::size_t maxDigits) {
  // The length limit keeps the number within 32 bits: "123456789" is refused before it is
  // converted.
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n, 16);
  // from_chars stops at the first character that is no digit, so "1g" would pass as 1 without the
  // check of end.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Parses "aa,bb,cc" (blanks allowed around the bytes, a trailing comma allowed).
std::optional<std::string> ParseHexBytes(std::string_view s) {
  std::string out;
  // Empty input skips the loop and gives an empty text, not a failure, so "hex:" is a value of
  // zero bytes.
  s = TrimBlanks(s);
  while (!s.empty()) {
    const std::size_t comma = s.find(',');
    const std::string_view item = TrimBlanks(s.substr(0, comma));
    // Exactly two digits are required: "1,02" fails at its first item and "01,,02" at the empty
    // one.
    const std::optional<std::uint32_t> byte = item.size() == 2 ? ParseHexNumber(item, 2) : std::nullopt;
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
    if (comma == std::string_view::npos) break;
    s = TrimBlanks(s.substr(comma + 1));
  }
  return out;
}

// The data after '=' of a value line; hex continuation lines are already joined.
std::optional<RegValue> ParseData(std::string_view s) {
  RegValue value;
  s = TrimBlanks(s);
  if (!s.empty() && s.front() == '"') {
    std::optional<std::string> text = TakeQuoted(s);
    // Only blanks may follow the closing quote.
    if (!text || !TrimBlanks(s).empty()) return std::nullopt;
    value.type = REG_SZ;
    value.data = std::move(*text);
    // The quoted form leaves out the terminating zero, which the stored data must have;
    // AppendValue takes it off again.
    value.data.push_back('\0');
    return value;
  }
  if (s.starts_with("dword:")) {
    const std::optional<std::uint32_t> n = ParseHexNumber(TrimBlanks(s.substr(6)), 8);
    if (!n) return std::nullopt;
    value.type = REG_DWORD;
    // Lowest byte first: dword:12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<char>((*n >> (8 * i)) & 0xFF));
    return value;
  }
  if (s.starts_with("hex:")) {
    value.type = REG_BINARY;
    s.remove_prefix(4);
  } else if (s.starts_with("hex(")) {
    const std::size_t close = s.find("):");
    if (close == std::string_view::npos) return std::nullopt;
    // For "hex(7):61" close is 5, so one digit is read from position 4, and the prefix of 7
    // characters is then removed.
    const std::optional<std::uint32_t> type = ParseHexNumber(s.substr(4, close - 4), 8);
    if (!type) return std::nullopt;
    value.type = *type;
    s.remove_prefix(close + 2);
  } else {
    return std::nullopt;
  }
  std::optional<std::string> bytes = ParseHexBytes(s);
  if (!bytes) return std::nullopt;
  value.data = std::move(*bytes);
  return value;
}

// A value line: "name"=data or @=data.
std::optional<RegValue> ParseValueLine(std::string_view line) {
  std::string name;
  // The line must not be empty; ParseRegFile passes only lines that start with a quote or '@'.
  if (line.front() == '@') {
    line.remove_prefix(1);
  } else {
    std::optional<std::string> quoted = TakeQuoted(line);
    if (!quoted) return std::nullopt;
    name = std::move(*quoted);
  }
  line = TrimBlanks(line);
  if (line.empty() || line.front() != '=') return std::nullopt;
  std::optional<RegValue> value = ParseData(line.substr(1));
  // ParseData leaves the name empty, so it is filled in here. The names @ and "" both end up as
  // the unnamed value.
  if (value) value->name = std::move(name);
  return value;
}

// True for a value line whose data is hex bytes, the only data that may continue on the next line.
bool IsHexValueLine(std::string_view line) {
  // Works on its own copy of the view. Without this test, an unterminated text ending in a
  // backslash would swallow the line after it.
  line = TrimBlanks(line);
  if (line.empty()) return false;
  if (line.front() == '@') {
    line.remove_prefix(1);
  } else if (line.front() != '"' || !TakeQuoted(line)) {
    return false;
  }
  line = TrimBlanks(line);
  return !line.empty() && line.front() == '=' && TrimBlanks(line.substr(1)).starts_with("hex");
}

void AppendEscaped(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// A REG_SZ that can be written as a quoted text: one terminating zero and no line break.
bool IsPlainText(const RegValue& value) {
  if (value.type != REG_SZ || value.data.empty() || value.data.back() != '\0') return false;
  const std::string_view body(value.data.data(), value.data.size() - 1);
  // The length is given because the view would otherwise end at the leading zero. Texts refused
  // here are written as hex(1), which keeps inner zeros and line breaks.
  return body.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

void AppendHex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up do not give a negative index into kDigits.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
    if (i + 1 < bytes.size()) {
      out.push_back(',');
      // Breaks only after a comma: 25 bytes stay on one line, and the 26th starts the next.
      if ((i + 1) % kBytesPerHexLine == 0) out += "\\\n  ";
    }
  }
}

void AppendValue(std::string& out, const RegValue& value) {
  if (value.name.empty()) {
    out.push_back('@');
  } else {
    AppendEscaped(out, value.name);
  }
  out.push_back('=');
  if (IsPlainText(value)) {
    // A REG_DWORD whose size is not 4 goes to the hex branch below as hex(4), so its odd length
    // survives.
    AppendEscaped(out, std::string_view(value.data.data(), value.data.size() - 1));
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(value.data[static_cast<std::size_t>(i)]);
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "dword:";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kDigits[(n >> shift) & 0xF]);
  } else {
    if (value.type == REG_BINARY) {
      out += "hex:";
    } else {
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string type;
      std::uint32_t t = value.type;
      // Runs at least once, so type 0 becomes "hex(0):"; 0x20000 becomes "hex(20000):".
      do {
        type.insert(type.begin(), kDigits[t & 0xF]);
        t >>= 4;
      } while (t != 0);
      out += "hex(" + type + "):";
    }
    AppendHex(out, value.data);
  }
  out.push_back('\n');
}

}  // namespace

std::string NormalizeKeyPath(std::string_view path) {
  std::string out;
  while (!path.empty()) {
    const std::size_t slash = path.find('\\');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) {
      // The separator is written just before a further component, so none is left at either end.
      if (!out.empty()) out.push_back('\\');
      out += part;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string FoldCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = kernel::LowerAscii(c);
  return out;
}

RegValue* RegKey::FindValue(std::string_view name) {
  const auto it = m_index.find(FoldCase(name));
  // Points into values, so a SetValue that appends may leave it dangling.
  return it == m_index.end() ? nullptr : &values[it->second];
}

const RegValue* RegKey::FindValue(std::string_view name) const {
  return const_cast<RegKey*>(this)->FindValue(name);
}

bool RegKey::SetValue(std::string_view name, std::uint32_t type, std::string_view data) {
  if (RegValue* v = FindValue(name)) {
    // False lets the caller skip writing the file. A replaced value keeps its position and the
    // spelling of its first name.
    if (v->type == type && v->data == data) return false;
    v->type = type;
    v->data = std::string(data);
    return true;
  }
  // Must come before push_back, while size() is still the position that the new value will take.
  m_index.emplace(FoldCase(name), values.size());
  values.push_back(RegValue{std::string(name), type, std::string(data)});
  return true;
}

RegKey* RegTree::FindKey(std::string_view path) {
  // Folds case but does not normalize: a path with doubled backslashes finds nothing.
  const auto it = m_index.find(FoldCase(path));
  return it == m_index.end() ? nullptr : &keys[it->second];
}

const RegKey* RegTree::FindKey(std::string_view path) const { return const_cast<RegTree*>(this)->FindKey(path); }

RegKey& RegTree::EnsureKey(std::string_view path) {
  std::size_t end = 0;
  for (;;) {
    // For "A\B\C" the prefixes are "A", "A\B" and "A\B\C", which puts parents ahead of their
    // children.
    end = path.find('\\', end);
    const std::string_view prefix = path.substr(0, end);
    if (!FindKey(prefix)) {
      m_index.emplace(FoldCase(prefix), keys.size());
      keys.push_back(RegKey{});
      keys.back().path = std::string(prefix);
    }
    if (end == std::string_view::npos) break;
    ++end;
  }
  // Looked up again because push_back may have moved the keys. The reference holds until another
  // key is appended.
  return *FindKey(path);
}

ParsedRegFile ParseRegFile(std::string_view text) {
  ParsedRegFile result;
  // A byte order mark left in place would hide a '[' at the start of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  RegKey* current = nullptr;
  bool seenKey = false;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    // Declared outside the block because line becomes a view into it and is used after the block.
    std::string joined;
    // Hex data continues on the next line after a trailing backslash.
    if (!line.empty() && line.back() == '\\' && IsHexValueLine(line)) {
      joined = std::string(line.substr(0, line.size() - 1));
      while (!text.empty()) {
        nl = text.find('\n');
        std::string_view next = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
        next = TrimBlanks(next);
        const bool more = !next.empty() && next.back() == '\\';
        joined += more ? next.substr(0, next.size() - 1) : next;
        if (!more) break;
      }
      line = joined;
    }
    const std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == ';') continue;
    if (trimmed.front() == '[') {
      // The last bracket counts, so a key name may itself contain ']'.
      const std::size_t close = trimmed.rfind(']');
      const std::string path =
          close == std::string_view::npos ? std::string() : NormalizeKeyPath(trimmed.substr(1, close - 1));
      if (close != trimmed.size() - 1 || path.empty() || path.front() == '-') {
        result.bClean = false;
        // Values under a refused header must not land in the key before it; with no current key
        // they are dropped and clear bClean too.
        current = nullptr;
        seenKey = true;
        continue;
      }
      // Taken anew at each header, since EnsureKey may move the keys that the old pointer led
      // into.
      current = &result.tree.EnsureKey(path);
      seenKey = true;
      continue;
    }
    if (trimmed.front() == '"' || trimmed.front() == '@') {
      std::optional<RegValue> value = ParseValueLine(trimmed);
      if (value && current) {
        // A repeated name replaces the earlier data, so the last line wins.
        current->SetValue(value->name, value->type, value->data);
      } else {
        result.bClean = false;
      }
      continue;
    }
    // A signature line before the first key is allowed and ignored.
    if (seenKey || trimmed.find('=') != std::string_view::npos) result.bClean = false;
  }
  return result;
}

std::string SerializeRegFile(const RegTree& tree) {
  std::string out;
  for (const RegKey& key : tree.keys) {
    // A root without values needs no header: its subkeys imply it.
    if (key.values.empty() && key.path.find('\\') == std::string::npos) continue;
    if (!out.empty()) out.push_back('\n');
    out += "[" + key.path + "]\n";
    for (const RegValue& value : key.values) AppendValue(out, value);
  }
  return out;
}

}  // namespace registry
