#pragma once
// The one comparison of names without regard to case: ASCII letters fold, every other byte is
// compared as it is, whatever the locale; and the one way a name from outside is shown. Any
// thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace kernel {

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The text as a terminal, a log or a list may show it: each control character but the tab as
// '?'. Controls are C0, DEL and C1, the last both as UTF-8 (U+0080 to U+009F) and as a single
// byte 0x80 to 0x9F outside a UTF-8 sequence, which some terminals take as a control sequence's
// start. Any other byte, of a UTF-8 sequence or of a single-byte code page, stays. Returns text
// itself when it holds no control, else storage.
std::string_view ShownText(std::string_view text, std::string& storage);

}  // namespace kernel
