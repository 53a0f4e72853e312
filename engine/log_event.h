#pragma once
// The event log line operation and the process-wide sink behind it. Any thread.

#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ipx/ipx.h"

// One line for the event log. The category has no effect; callers pass 0 or 1. The line is
// timestamped now and handed to the installed sink; with no sink it is dropped. Control
// characters (a name from the network may hold any) reach the sink as '?', so that no line can
// forge another line or a terminal's control sequence in the window, a saved log or a journal.
void LogEvent(int nCategory, const char* pszText);

// The line "<text><address>", the address as "network:node:socket" in lower-case hex. The text
// must hold no control character and live until the process ends (a literal does): a sink
// that keeps records may keep it unformatted, so that the logging thread never formats a line
// that nobody sees.
void LogEventAddress(int nCategory, const char* pszText, const ipx::Address& address);

// printf-style formatting into a bounded buffer (lines are cut at 1023 characters), then LogEvent.
void LogEventF(int nCategory, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

namespace engine {

// The longest line that the printf-style loggers make; a longer one is cut.
inline constexpr std::size_t kMaxFormattedLine = 1023;

struct FormattedLine {
  char text[kMaxFormattedLine + 1];
};

// printf-style formatting of one line, cut at kMaxFormattedLine characters.
FormattedLine FormatLineV(const char* pszFormat, va_list args) __attribute__((format(printf, 1, 0)));

// Receives every line. It runs on the logging thread and must not block on another thread. A
// NUL follows the text (text.data()[text.size()] is 0), so it may be used as a C string.
using LogSink = std::function<void(int nCategory, std::string_view text, std::time_t when)>;

// Receives the lines of LogEventAddress unformatted; the same rules as LogSink.
using AddressLogSink =
    std::function<void(int nCategory, const char* pszText, const ipx::Address& address, std::time_t when)>;

// Installs the sink (an empty function removes it) and returns the one it replaces. Without an
// address sink, the lines of LogEventAddress reach the sink formatted.
LogSink SetLogSink(LogSink sink, AddressLogSink addressSink = {});

// The text of a line of LogEventAddress.
std::string FormatAddressLine(const char* pszText, const ipx::Address& address);

// The text as the sink receives it: kernel::ShownText, each control character but the tab as
// '?'. Returns text itself when it holds none, else storage.
std::string_view ShownText(std::string_view text, std::string& storage);

}  // namespace engine
