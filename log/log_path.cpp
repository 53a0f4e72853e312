#include "log/log_path.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <typeinfo>

#include "engine/log_event.h"
#include "log/line_writer.h"
#include "log/log_doc.h"
#include "log/log_queue.h"
#include "platform/ipx/address_text.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/loop.h"
#include "platform/ui/window.h"

namespace {

// Process-wide and never destroyed: a receiver thread may still log while the process ends.
LogQueue& Queue() {
  static LogQueue* const queue = new LogQueue(kLogMaxLines);
  return *queue;
}

std::atomic<std::thread::id> g_windowThread{};

// Window thread state.
std::unique_ptr<ui::WindowTimer> g_pFlushTimer;
std::unique_ptr<ui::WindowTimer> g_pMirrorTimer;
bool g_bMirrorTimerStarted = false;  // g_pMirrorTimer runs: it is asked once, not once a line
std::unique_ptr<LineWriter> g_pMirror;
bool g_bFlushing = false;

// The dynamic type of the last main window found to be a frame: a window of that type is one,
// and the search of the hierarchy is spared for every line.
const std::type_info* g_pFrameType = nullptr;

CLogDoc* ActiveLogDocument() {
  ui::CWnd* pMain = ui::GetMainWindow();
  if (!pMain) return nullptr;
  if (&typeid(*pMain) != g_pFrameType) {
    if (!dynamic_cast<ui::CFrameWnd*>(pMain)) return nullptr;
    g_pFrameType = &typeid(*pMain);
  }
  return CLogDoc::FromDocument(static_cast<ui::CFrameWnd*>(pMain)->GetActiveDocument());
}

// The mirror's lines go out together, in one write: those of one flush at its end, those
// logged on the window thread once the loop has done what it is doing (FlushLogMirror runs
// before a request is answered), and at once when this many bytes wait.
constexpr std::size_t kMirrorBatchBytes = 64 * 1024;

void FlushMirrorSoon() {
  if (g_bMirrorTimerStarted || !g_pMirror || g_pMirror->Queued() == 0 || !g_pMirrorTimer) return;
  g_pMirrorTimer->Start(0);
  g_bMirrorTimerStarted = true;
}


// The text of an address line, made in storage that the window thread reuses.
std::string_view AddressLineText(const char* pszPrefix, const ipx::Address& address) {
  static std::string* const text = new std::string;
  text->assign(pszPrefix);
  *text += ipx::FormatAddress(address, true, ipx::HexCase::Lower).c_str();
  return *text;
}

// Appends one line now. Window thread, not within another append: a line logged meanwhile is
// queued and comes after this one.
void AppendNow(std::string_view text, std::time_t when) {
  g_bFlushing = true;
  if (CLogDoc* pDoc = ActiveLogDocument()) pDoc->AddLine(text, when);
  g_bFlushing = false;
  FlushMirrorSoon();
}

bool OnWindowThreadOutsideAnAppend() {
  return std::this_thread::get_id() == g_windowThread.load(std::memory_order_relaxed) && !g_bFlushing;
}

void LogSink(int, std::string_view text, std::time_t when) {
  if (OnWindowThreadOutsideAnAppend()) {
    // What other threads queued before comes first.
    if (!Queue().IsEmpty()) FlushLogLines();
    AppendNow(text, when);
  } else if (Queue().Push(when, text)) {
    ui::WakeWindowThread();
  }
}

void AddressSink(int, const char* pszPrefix, const ipx::Address& address, std::time_t when) {
  if (OnWindowThreadOutsideAnAppend()) {
    if (!Queue().IsEmpty()) FlushLogLines();
    AppendNow(AddressLineText(pszPrefix, address), when);
  } else if (Queue().PushAddress(when, pszPrefix, address)) {
    ui::WakeWindowThread();
  }
}

}  // namespace

void StartLogPath() {
  g_windowThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  if (!g_pFlushTimer) {
    // While the timer runs the queue holds lines, so the loggers do not wake the loop again.
    g_pFlushTimer = std::make_unique<ui::WindowTimer>([] { FlushLogLines(); });
    ui::SetWakeHandler([] {
      if (g_pFlushTimer && !g_pFlushTimer->IsActive()) g_pFlushTimer->Start(kReceivedLinesDelayMs);
    });
  }
  if (!g_pMirrorTimer) {
    g_pMirrorTimer = std::make_unique<ui::WindowTimer>([] {
      g_bMirrorTimerStarted = false;
      FlushLogMirror();
    });
  }
  if (!g_pMirror && ui::IsHeadless()) g_pMirror = std::make_unique<LineWriter>(STDERR_FILENO);
  engine::SetLogSink(LogSink, AddressSink);
}

void StopLogPath() {
  engine::SetLogSink({});
  Queue().TakeAll();
  ui::SetWakeHandler({});
  g_pFlushTimer.reset();
  g_pMirrorTimer.reset();
  g_bMirrorTimerStarted = false;
  // The writer that goes writes what it still holds.
  g_pMirror.reset();
  g_windowThread.store(std::thread::id(), std::memory_order_relaxed);
}

void FlushLogLines() {
  // A line logged while lines are being appended is taken by the next flush, in its order.
  if (g_bFlushing) return;
  g_bFlushing = true;
  // One take only: lines that come meanwhile wake the loop again, so a flood never keeps the
  // window thread from its other work.
  // Lines that the list would trim unseen were dropped by the queue, before anyone formatted them.
  const LogQueue::Batch& batch = Queue().TakeAll();
  if (g_pMirror) {
    g_pMirror->FlushLines();
    g_pMirror->CountDropped(batch.nDropped);
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const LogQueue::Line& line = batch[i];
    CLogDoc* pDoc = ActiveLogDocument();
    if (!pDoc) continue;
    pDoc->AddLine(line.pszPrefix ? AddressLineText(line.pszPrefix, line.address) : std::string_view(line.text), line.when);
  }
  g_bFlushing = false;
  FlushLogMirror();
}

void MirrorLogLine(std::string_view strLine) {
  if (!g_pMirror) return;
  g_pMirror->QueueLine(strLine);
  // The log path writes when its append is done; a line added another way goes out soon.
  if (g_pMirror->Queued() >= kMirrorBatchBytes) {
    g_pMirror->FlushLines();
  } else if (!g_bFlushing) {
    FlushMirrorSoon();
  }
}

void FlushLogMirror() {
  if (g_pMirror) g_pMirror->FlushLines();
}

void SetLogMirrorDescriptor(int fd) {
  // The writer that goes writes what it still holds.
  g_pMirror.reset();
  if (fd >= 0) g_pMirror = std::make_unique<LineWriter>(fd);
}
