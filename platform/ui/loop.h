#pragma once
// What the program asks of the window thread's loop besides windows: work handed to it from
// other threads, delayed work, the platform's stop requests, and the platform's start-up.

#include <functional>
#include <memory>

#include "platform/ui/window.h"

namespace ui {

// Prepares the platform before the application runs; pszProgram names the program to the
// desktop and in what the start-up reports. Before any other thread runs. On Linux, where no
// display is named, the windows run off screen and the log goes to standard error.
void PrepareStartUp(int argc, char** argv, const char* pszProgram);

// Gives the application the main window's icon, for its other windows. Window thread.
void ShareWindowIcon(CWnd* pWnd);

// The window thread calls the handler soon after WakeWindowThread; wakes that come before it
// runs are taken together. An empty handler takes wakes and does nothing. Window thread, once
// the application exists.
void SetWakeHandler(std::function<void()> handler);
// Any thread; never waits. The wake channel lives until the process ends, so a thread may
// wake at any time, also after the handler is gone.
void WakeWindowThread();

// A single-shot timer of the window thread; its function runs on that thread. Window thread.
class WindowTimer {
 public:
  explicit WindowTimer(std::function<void()> fn);
  ~WindowTimer();
  WindowTimer(const WindowTimer&) = delete;
  WindowTimer& operator=(const WindowTimer&) = delete;

  // Starts it, or starts it again, to run once in nMilliseconds.
  void Start(int nMilliseconds);
  void Stop();
  bool IsActive() const;

  // The backend's state of a timer.
  struct Impl;

 private:
  std::unique_ptr<Impl> m_pImpl;
};

// The platform's requests that the program stop (SIGTERM and SIGINT on Linux; Ctrl-C, Ctrl-Break
// and the console's close on Windows): each calls the function on the window thread. Window
// thread; later calls do nothing.
void CallOnStopRequest(std::function<void()> fn);
// Whether a stop request has arrived since CallOnStopRequest. Any thread.
bool StopRequestArrived();

}  // namespace ui
