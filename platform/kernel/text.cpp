#include "platform/kernel/text.h"

#include <cstdint>
#include <cstring>

namespace kernel {

namespace {

// The length of the leading run of printable ASCII (0x20 to 0x7E), eight bytes at a time: most
// texts are nothing else, and they are shown as they are.
std::size_t PrintableAsciiPrefix(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, sizeof w);
    // A byte of 0x80 or more, below 0x20, or 0x7F (which 0x7F + 1 carries into the high bit)
    // ends the run somewhere in this word; the exact place is found byte by byte.
    if (((w | (w - kOnes * 0x20) | (w + kOnes)) & kHighs) != 0) break;
  }
  while (i < text.size() && text[i] >= 0x20 && text[i] < 0x7F) ++i;
  return i;
}

// The length of the well-formed UTF-8 sequence that starts at i, or 0.
std::size_t SequenceAt(std::string_view text, std::size_t i, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3Fu);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not well-formed.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[n] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return n;
}

// The bytes at i that form one control character (0 when they do not), and how many they are
// otherwise in *pKeep.
std::size_t ControlAt(std::string_view text, std::size_t i, std::size_t& keep) {
  const auto c = static_cast<unsigned char>(text[i]);
  keep = 1;
  if (c < 0x80) return (c < 0x20 && c != '\t') || c == 0x7F ? 1 : 0;
  char32_t code = 0;
  if (const std::size_t n = SequenceAt(text, i, code)) {
    keep = n;
    return code <= 0x9F ? n : 0;
  }
  return c <= 0x9F ? 1 : 0;
}

}  // namespace

std::string_view ShownText(std::string_view text, std::string& storage) {
  std::size_t i = PrintableAsciiPrefix(text), keep = 0;
  while (i < text.size() && ControlAt(text, i, keep) == 0) i += keep;
  if (i >= text.size()) return text;
  storage.assign(text.substr(0, i));
  while (i < text.size()) {
    if (const std::size_t n = ControlAt(text, i, keep)) {
      storage.push_back('?');
      i += n;
    } else {
      storage.append(text.substr(i, keep));
      i += keep;
    }
  }
  return storage;
}

}  // namespace kernel
