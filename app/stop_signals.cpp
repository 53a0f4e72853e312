#include "app/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "platform/ui/app.h"
#include "platform/ui/window.h"

namespace {

// The write end is all a handler touches: a write is async-signal-safe.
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

void OnStopReadable() {
  char buffer[64];
  while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
  }
  ui::CWinApp* pApp = ui::GetApp();
  if (pApp && pApp->m_pMainWnd) pApp->m_pMainWnd->PostMessage(ui::WM_COMMAND, ui::ID_APP_EXIT, 0);
}

}  // namespace

void CloseMainWindowOnStopSignals() {
  if (g_signalPipe[0] >= 0) return;
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_pSignalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(g_pSignalNotifier, &QSocketNotifier::activated, [] { OnStopReadable(); });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

bool StopSignalArrived() { return g_bStopArrived != 0; }
