#include "platform/kernel/stop_signals.h"

#include <windows.h>

#include <csignal>
#include <deque>
#include <mutex>

// The console's control events are queued for the waiting thread, which sleeps on a semaphore;
// returning TRUE keeps the default handling from ending the process first. Ctrl-C counts as
// SIGINT and every other event as SIGTERM.

namespace kernel {

namespace {

struct Requests {
  std::mutex lock;
  std::deque<int> queued;
  HANDLE hCount = ::CreateSemaphoreA(nullptr, 0, 1 << 20, nullptr);
};

Requests& Queue() {
  static Requests* s_pRequests = new Requests;  // never destroyed: the handler may run at exit
  return *s_pRequests;
}

BOOL WINAPI OnControl(DWORD nEvent) {
  Requests& requests = Queue();
  {
    const std::lock_guard<std::mutex> guard(requests.lock);
    requests.queued.push_back(nEvent == CTRL_C_EVENT ? SIGINT : SIGTERM);
  }
  ::ReleaseSemaphore(requests.hCount, 1, nullptr);
  return TRUE;
}

}  // namespace

void HoldStopRequests() {
  Queue();
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

int WaitForStopRequest() {
  Requests& requests = Queue();
  if (::WaitForSingleObject(requests.hCount, INFINITE) != WAIT_OBJECT_0) return 0;
  const std::lock_guard<std::mutex> guard(requests.lock);
  if (requests.queued.empty()) return 0;
  const int nRequest = requests.queued.front();
  requests.queued.pop_front();
  return nRequest;
}

// A console program that Ctrl-C ends exits with STATUS_CONTROL_C_EXIT.
void EndByStopRequest(int) { ::ExitProcess(0xC000013AU); }

}  // namespace kernel
