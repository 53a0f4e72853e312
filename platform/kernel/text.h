#pragma once
// The one comparison of names without regard to case: ASCII letters fold, every other byte is
// compared as it is, whatever the locale. Any thread.

#include <cstddef>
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

}  // namespace kernel
