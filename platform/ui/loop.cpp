#include "platform/ui/loop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ui {

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Neither a display nor a platform is named, in the environment or on the command line.
bool NoDisplay(int argc, char** argv) {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (arg == "-platform" || arg.starts_with("-platform=")) return false;
  }
  return true;
}

// An event counter that any thread bumps without waiting. Never closed: a thread may wake the
// loop while the process ends.
int WakeDescriptor() {
  static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

// Belongs to Qt's application object, so that it goes with it.
QPointer<QSocketNotifier> g_pWakeNotifier;

// The write end is all a signal handler touches: a write is async-signal-safe.
int g_signalPipe[2] = {-1, -1};
// Lives as long as the process: a signal may come at any time until the end.
QSocketNotifier* g_pSignalNotifier = nullptr;
volatile std::sig_atomic_t g_bStopArrived = 0;

void OnStopSignal(int) {
  g_bStopArrived = 1;
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void PrepareStartUp(int argc, char** argv, const char* pszProgram) {
  // Started where there is no display (a remote shell, a service), the window runs off screen
  // instead of the start failing, and the log goes to standard error.
  if (NoDisplay(argc, argv)) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::fprintf(stderr, "%s: no display: the window runs off screen and the log goes to standard error.\n",
                 pszProgram);
  }
  // Desktops match the window to its menu entry by this name.
  QGuiApplication::setDesktopFileName(QString::fromUtf8(pszProgram));
  // Qt's raster engine hands each tall fill (the scroll bar's groove, for one) to the global
  // pool in slices and waits for them; for the fills of a log window, starting a thread per
  // core and handing the slices over costs more than filling, the first paint most of all.
  // Nothing else of the program uses the pool.
  QThreadPool::globalInstance()->setMaxThreadCount(1);
}

void ShareWindowIcon(CWnd* pWnd) {
  if (pWnd && pWnd->GetWidget()) QApplication::setWindowIcon(pWnd->GetWidget()->windowIcon());
}

void SetWakeHandler(std::function<void()> handler) {
  delete g_pWakeNotifier.data();
  if (!handler || WakeDescriptor() < 0) return;
  g_pWakeNotifier = new QSocketNotifier(WakeDescriptor(), QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(g_pWakeNotifier.data(), &QSocketNotifier::activated, [handler = std::move(handler)] {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(WakeDescriptor(), &count, sizeof count);
    handler();
  });
}

void WakeWindowThread() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(WakeDescriptor(), &one, sizeof one);
}

struct WindowTimer::Impl {
  QTimer timer;
};

WindowTimer::WindowTimer(std::function<void()> fn) : m_pImpl(std::make_unique<Impl>()) {
  m_pImpl->timer.setSingleShot(true);
  QObject::connect(&m_pImpl->timer, &QTimer::timeout, [fn = std::move(fn)] { fn(); });
}

WindowTimer::~WindowTimer() = default;

void WindowTimer::Start(int nMilliseconds) { m_pImpl->timer.start(nMilliseconds); }

void WindowTimer::Stop() { m_pImpl->timer.stop(); }

bool WindowTimer::IsActive() const { return m_pImpl->timer.isActive(); }

void CallOnStopRequest(std::function<void()> fn) {
  if (g_signalPipe[0] >= 0) return;
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_pSignalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(g_pSignalNotifier, &QSocketNotifier::activated, [fn = std::move(fn)] {
    char buffer[64];
    while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    fn();
  });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

bool StopRequestArrived() { return g_bStopArrived != 0; }

}  // namespace ui
