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
  // Most lines are printable ASCII throughout, which eight bytes at a time show; only a byte
  // outside it needs a closer look.
  std::size_t i = 0;
  for (;;) {
    while (i + 8 <= text.size()) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, sizeof w);
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
      // A byte of 0x80 or more, below 0x20, or 0x7F; a byte after one of them may show too.
      const std::uint64_t outside = (w | ((w - 0x20 * kOnes) & ~w) | ((w ^ 0x7F * kOnes) - kOnes)) & kHigh;
      if (outside != 0) break;
      i += 8;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i] - 0x20) < 0x5F) ++i;
    if (i == text.size()) return text;
    if (isControl(i) != 0) break;
    ++i;
  }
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
