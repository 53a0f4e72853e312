#include "log/log_path.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/log_event.h"
#include "log/line_writer.h"
#include "log/log_doc.h"
#include "log/log_queue.h"
#include "platform/ui/app.h"
#include "platform/ui/frame.h"
#include "platform/ui/window.h"

namespace {

// Process-wide and never destroyed: a receiver thread may still log while the process ends.
LogQueue& Queue() {
  static LogQueue* const queue = new LogQueue(kLogMaxLines);
  return *queue;
}

// Wakes the window thread: an event counter that any thread bumps without waiting. Never
// closed, for the same reason.
int WakeDescriptor() {
  static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

std::atomic<std::thread::id> g_windowThread{};

// Window thread state. The notifier belongs to Qt's application object, so that it goes with
// it even when the path is never stopped.
QPointer<QSocketNotifier> g_pWakeNotifier;
QPointer<QTimer> g_pFlushTimer;
std::unique_ptr<LineWriter> g_pMirror;
bool g_bFlushing = false;

void Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(WakeDescriptor(), &one, sizeof one);
}

void DrainWake() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(WakeDescriptor(), &count, sizeof count);
}

CLogDoc* ActiveLogDocument() {
  auto* pFrame = dynamic_cast<ui::CFrameWnd*>(ui::GetMainWindow());
  return pFrame ? dynamic_cast<CLogDoc*>(pFrame->GetActiveDocument()) : nullptr;
}

void LogSink(int, std::string_view text, std::time_t when) {
  const bool bWake = Queue().Push(when, text);
  if (std::this_thread::get_id() == g_windowThread.load(std::memory_order_relaxed) && !g_bFlushing) {
    FlushLogLines();
  } else if (bWake) {
    Wake();
  }
}

}  // namespace

void StartLogPath() {
  g_windowThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  if (!g_pWakeNotifier && WakeDescriptor() >= 0) {
    g_pWakeNotifier = new QSocketNotifier(WakeDescriptor(), QSocketNotifier::Read, QCoreApplication::instance());
    // While the timer runs the queue holds lines, so the loggers do not wake the loop again.
    g_pFlushTimer = new QTimer(QCoreApplication::instance());
    g_pFlushTimer->setSingleShot(true);
    g_pFlushTimer->setInterval(kReceivedLinesDelayMs);
    QObject::connect(g_pFlushTimer.data(), &QTimer::timeout, [] { FlushLogLines(); });
    QObject::connect(g_pWakeNotifier.data(), &QSocketNotifier::activated, [] {
      DrainWake();
      if (g_pFlushTimer && !g_pFlushTimer->isActive()) g_pFlushTimer->start();
    });
  }
  if (!g_pMirror && ui::IsHeadless()) g_pMirror = std::make_unique<LineWriter>(STDERR_FILENO);
  engine::SetLogSink(LogSink);
}

void StopLogPath() {
  engine::SetLogSink({});
  Queue().TakeAll();
  delete g_pWakeNotifier.data();
  delete g_pFlushTimer.data();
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
