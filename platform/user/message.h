#pragma once
// Registered message numbers of the user's session. Any thread, any process.
//
// The numbers come from a table in the session folder ("table.messages", one name a line, the
// line's index giving the number), read and extended under a file lock. The same name, compared
// without regard to ASCII case, gives the same number to every process of the session; different
// names give different numbers.

#include <cstdint>
#include <string_view>

namespace user {

inline constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;

// The number of a name, in 0xC000 to 0xFFFF; 0 when the name is empty, longer than 255 bytes or
// holds a line break or a NUL, when the table is full, or when the session folder is unusable.
std::uint32_t RegisterWindowMessage(std::string_view name);

}  // namespace user
