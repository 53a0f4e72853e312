#pragma once
// The event log line operation and the process-wide sink behind it. Any thread.

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

// One line for the event log. The category has no effect; callers pass 0 or 1. The line is
// timestamped now and handed to the installed sink; with no sink it is dropped. Control
// characters (a name from the network may hold any) reach the sink as '?', so that no line can
// forge another line or a terminal's control sequence in the window, a saved log or a journal.
void LogEvent(int nCategory, const char* pszText);

// printf-style formatting into a bounded buffer (lines are cut at 1023 characters), then LogEvent.
void LogEventF(int nCategory, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

namespace engine {

// Receives every line. It runs on the logging thread and must not block on another thread.
using LogSink = std::function<void(int nCategory, std::string_view text, std::time_t when)>;

// Installs the sink (an empty function removes it) and returns the one it replaces.
LogSink SetLogSink(LogSink sink);

// The text as the sink receives it: kernel::ShownText, each control character but the tab as
// '?'. Returns text itself when it holds none, else storage.
std::string_view ShownText(std::string_view text, std::string& storage);

}  // namespace engine
