#include "log/log_path.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/log_event.h"
#include "log/line_writer.h"
#include "log/log_doc.h"
#include "log/log_queue.h"
#include "log/log_view.h"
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
std::unique_ptr<LineWriter> g_pMirror;
bool g_bFlushing = false;

CLogDoc* ActiveLogDocument() {
  auto* pFrame = dynamic_cast<ui::CFrameWnd*>(ui::GetMainWindow());
  return pFrame ? dynamic_cast<CLogDoc*>(pFrame->GetActiveDocument()) : nullptr;
}

void LogSink(int, std::string_view text, std::time_t when) {
  const bool bWake = Queue().Push(when, text);
  if (std::this_thread::get_id() == g_windowThread.load(std::memory_order_relaxed) && !g_bFlushing) {
    FlushLogLines();
  } else if (bWake) {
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
  if (!g_pMirror && ui::IsHeadless()) g_pMirror = std::make_unique<LineWriter>(STDERR_FILENO);
  engine::SetLogSink(LogSink);
}

void StopLogPath() {
  engine::SetLogSink({});
  Queue().TakeAll();
  ui::SetWakeHandler({});
  g_pFlushTimer.reset();
  g_pMirror.reset();
  g_windowThread.store(std::thread::id(), std::memory_order_relaxed);
}

void FlushLogLines() {
  // A line logged while lines are being appended is taken by the next flush, in its order.
  if (g_bFlushing) return;
  g_bFlushing = true;
  // One take only: lines that come meanwhile wake the loop again, so a flood never keeps the
  // window thread from its other work.
  LogQueue::Batch batch = Queue().TakeAll();
  if (g_pMirror) g_pMirror->CountDropped(batch.nDropped);
  for (const LogQueue::Line& line : batch.lines) {
    if (CLogDoc* pDoc = ActiveLogDocument()) pDoc->AddLine(line.text.c_str(), line.when);
  }
  g_bFlushing = false;
}

void MirrorLogLine(std::string_view strLine) {
  if (g_pMirror) g_pMirror->WriteLine(strLine);
}

void SetLogMirrorDescriptor(int fd) {
  g_pMirror.reset();
  if (fd >= 0) g_pMirror = std::make_unique<LineWriter>(fd);
}
