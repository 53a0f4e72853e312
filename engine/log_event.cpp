#include "engine/log_event.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/kernel/text.h"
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

std::string_view ShownText(std::string_view text, std::string& storage) { return kernel::ShownText(text, storage); }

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
  char line[1024];
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(line, sizeof line, pszFormat, args);
  va_end(args);
  LogEvent(nCategory, line);
}
