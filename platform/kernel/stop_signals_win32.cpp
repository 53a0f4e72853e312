#include "platform/kernel/stop_signals.h"

#include <windows.h>

// The console's control events set one event, on which the waiting thread sleeps; returning TRUE
// keeps the default handling from ending the process first.

namespace kernel {

namespace {

HANDLE StopEvent() {
  static const HANDLE s_hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return s_hEvent;
}

BOOL WINAPI OnControl(DWORD) {
  ::SetEvent(StopEvent());
  return TRUE;
}

}  // namespace

void HoldStopRequests() {
  StopEvent();
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

void WaitForStopRequest() { ::WaitForSingleObject(StopEvent(), INFINITE); }

}  // namespace kernel
