#include "engine/log_event.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace engine {

namespace {

// Guards the sink pointer only; the sink itself runs outside the lock.
std::mutex g_sinkLock;
std::shared_ptr<const LogSink> g_sink;

}  // namespace

LogSink SetLogSink(LogSink sink) {
  auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(g_sinkLock);
  LogSink previous = g_sink ? *g_sink : LogSink();
  g_sink = std::move(next);
  return previous;
}

}  // namespace engine

void LogEvent(int nCategory, const char* pszText) {
  const std::time_t when = std::time(nullptr);
  std::shared_ptr<const engine::LogSink> sink;
  {
    std::lock_guard lock(engine::g_sinkLock);
    sink = engine::g_sink;
  }
  if (sink && pszText) (*sink)(nCategory, pszText, when);
}

void LogEventF(int nCategory, const char* pszFormat, ...) {
  char line[1024];
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(line, sizeof line, pszFormat, args);
  va_end(args);
  LogEvent(nCategory, line);
}
