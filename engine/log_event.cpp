#include "engine/log_event.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/kernel/thread_safety.h"

namespace engine {

namespace {

// Guards the sink pointer only; the sink itself runs outside the lock.
kernel::Mutex g_sinkLock;
std::shared_ptr<const LogSink> g_sink GUARDED_BY(g_sinkLock);

}  // namespace

LogSink SetLogSink(LogSink sink) {
  auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  kernel::MutexLock lock(g_sinkLock);
  LogSink previous = g_sink ? *g_sink : LogSink();
  g_sink = std::move(next);
  return previous;
}

}  // namespace engine

namespace engine {

std::string_view ShownText(std::string_view text, std::string& storage) {
  const auto isControl = [&](std::size_t i) -> std::size_t {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return 1;
    // U+0080 to U+009F, the second set of terminal controls.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return 2;
    return 0;
  };
  std::size_t i = 0;
  while (i < text.size() && isControl(i) == 0) ++i;
  if (i == text.size()) return text;
  storage.assign(text.substr(0, i));
  while (i < text.size()) {
    if (const std::size_t n = isControl(i)) {
      storage.push_back('?');
      i += n;
    } else {
      storage.push_back(text[i++]);
    }
  }
  return storage;
}

}  // namespace engine

void LogEvent(int nCategory, const char* pszText) {
  const std::time_t when = std::time(nullptr);
  std::shared_ptr<const engine::LogSink> sink;
  {
    kernel::MutexLock lock(engine::g_sinkLock);
    sink = engine::g_sink;
  }
  if (!sink || !pszText) return;
  std::string storage;
  (*sink)(nCategory, engine::ShownText(pszText, storage), when);
}

void LogEventF(int nCategory, const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  const engine::FormattedLine line = engine::FormatLineV(pszFormat, args);
  va_end(args);
  LogEvent(nCategory, line.text);
}

engine::FormattedLine engine::FormatLineV(const char* pszFormat, va_list args) {
  FormattedLine line;
  std::vsnprintf(line.text, sizeof line.text, pszFormat, args);
  return line;
}
