#include "platform/user/message.h"

#include <windows.h>

#include <string>

// The system's own registered messages: every process of the desktop that registers a name gets
// its number.

#undef RegisterWindowMessage

namespace user {

std::uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return 0;
  }
  const std::string text(name);
  return ::RegisterWindowMessageA(text.c_str());
}

}  // namespace user
