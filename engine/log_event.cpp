#include "engine/log_event.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ipx/address_text.h"
#include "platform/kernel/text.h"
#include "platform/kernel/thread_safety.h"

namespace engine {

namespace {

struct Sinks {
  LogSink text;
  AddressLogSink address;
};

// Guards the sink pointer only; the sinks themselves run outside the lock.
kernel::Mutex g_sinkLock;
std::shared_ptr<const Sinks> g_sink GUARDED_BY(g_sinkLock);

// Counts the changes of g_sink, so that a thread may keep using the sinks it took last while
// none has come.
std::atomic<std::uint64_t> g_nSinkVersion{1};

// The sinks installed now. A thread's copy is taken again only after a change: the lock and
// the counts of the shared pointer stay off the path of each line.
// Sinks running on this thread now: a line that a sink logs may find them replaced, and the
// ones running must outlive their call.
thread_local int t_nSinkDepth = 0;

const Sinks* CurrentSinks() {
  thread_local std::shared_ptr<const Sinks> kept;
  thread_local std::vector<std::shared_ptr<const Sinks>> running;
  thread_local std::uint64_t nKeptVersion = 0;
  const std::uint64_t nVersion = g_nSinkVersion.load(std::memory_order_acquire);
  if (nVersion != nKeptVersion) {
    if (t_nSinkDepth > 0) {
      running.push_back(std::move(kept));
    } else {
      running.clear();
    }
    kernel::MutexLock lock(g_sinkLock);
    kept = g_sink;
    nKeptVersion = g_nSinkVersion.load(std::memory_order_relaxed);
  }
  return kept.get();
}

// Marks a sink's call on this thread.
struct SinkCall {
  SinkCall() { ++t_nSinkDepth; }
  ~SinkCall() { --t_nSinkDepth; }
  SinkCall(const SinkCall&) = delete;
  SinkCall& operator=(const SinkCall&) = delete;
};

}  // namespace

LogSink SetLogSink(LogSink sink, AddressLogSink addressSink) {
  auto next = sink ? std::make_shared<const Sinks>(Sinks{std::move(sink), std::move(addressSink)}) : nullptr;
  kernel::MutexLock lock(g_sinkLock);
  LogSink previous = g_sink ? g_sink->text : LogSink();
  g_sink = std::move(next);
  g_nSinkVersion.fetch_add(1, std::memory_order_release);
  return previous;
}

std::string FormatAddressLine(const char* pszText, const ipx::Address& address) {
  std::string line(pszText);
  line += ipx::FormatAddress(address, true, ipx::HexCase::Lower).c_str();
  return line;
}

}  // namespace engine

namespace engine {

std::string_view ShownText(std::string_view text, std::string& storage) { return kernel::ShownText(text, storage); }

}  // namespace engine

void LogEvent(int nCategory, const char* pszText) {
  const std::time_t when = std::time(nullptr);
  const engine::Sinks* const sink = engine::CurrentSinks();
  if (!sink || !pszText) return;
  std::string storage;
  const engine::SinkCall call;
  sink->text(nCategory, engine::ShownText(pszText, storage), when);
}

void LogEventAddress(int nCategory, const char* pszText, const ipx::Address& address) {
  const std::time_t when = std::time(nullptr);
  const engine::Sinks* const sink = engine::CurrentSinks();
  if (!sink || !pszText) return;
  const engine::SinkCall call;
  if (sink->address) {
    sink->address(nCategory, pszText, address, when);
  } else {
    sink->text(nCategory, engine::FormatAddressLine(pszText, address), when);
  }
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
