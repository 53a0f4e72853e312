/*
 * Delivers wakes, console stop requests and timer expiries as callbacks on the window thread.
 * Wakes and stops travel through one hidden window whose procedure calls the stored handlers,
 * while timers are found again through a map from system timer id to owner. The handlers are plain
 * globals that belong to the window thread; the atomics carry what other threads read or write.
 * Until SetWakeHandler or CallOnStopRequest has made the window, a wake is dropped.
 */
#include "platform/ui/loop.h"

#include <atomic>
#include <map>

#include "platform/ui/win32_native.h"

// The window thread's loop is the system's message queue: wakes and stop requests are messages
// posted to a message-only window of that thread, and timers are the system's.

namespace ui {

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT kStopMessage = WM_APP + 2;
constexpr char kLoopClass[] = "OrsapLoop";

std::atomic<HWND> g_hLoop{nullptr};
std::atomic<bool> g_bWakePending{false};
std::atomic<bool> g_bStopArrived{false};
std::function<void()> g_wakeHandler;
std::function<void()> g_stopHandler;

LRESULT CALLBACK LoopProcedure(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
  if (nMessage == kWakeMessage) {
    // Cleared before the handler runs, so a wake sent while it is working posts a new message
    // instead of being lost.
    g_bWakePending.store(false);
    if (g_wakeHandler) g_wakeHandler();
    return 0;
  }
  if (nMessage == kStopMessage) {
    if (g_stopHandler) g_stopHandler();
    return 0;
  }
  return ::DefWindowProcA(hWnd, nMessage, wParam, lParam);
}

// Made on the window thread, the first time the loop is asked for work.
HWND LoopWindow() {
  if (HWND hWnd = g_hLoop.load()) return hWnd;
  WNDCLASSA wc{};
  wc.lpfnWndProc = LoopProcedure;
  wc.hInstance = Instance();
  wc.lpszClassName = kLoopClass;
  ::RegisterClassA(&wc);
  HWND hWnd = ::CreateWindowExA(0, kLoopClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Instance(), nullptr);
  g_hLoop.store(hWnd);
  return hWnd;
}

BOOL WINAPI OnConsoleControl(DWORD) {
  // Runs on a thread the system makes for the event. The flag is set first, so StopRequestArrived
  // answers true even when there is no window to post to.
  g_bStopArrived.store(true);
  if (HWND hWnd = g_hLoop.load()) ::PostMessageA(hWnd, kStopMessage, 0, 0);
  // TRUE marks the event as handled; for Ctrl+C this keeps the default handler from ending the
  // process.
  return TRUE;
}

}  // namespace

void PrepareStartUp(int, char**, const char*) {}

// The window class carries the program's icon already.
void ShareWindowIcon(CWnd*) {}

void SetWakeHandler(std::function<void()> handler) {
  LoopWindow();
  g_wakeHandler = std::move(handler);
}

void WakeWindowThread() {
  HWND hWnd = g_hLoop.load();
  // The exchange merges wakes: ten calls before the window thread gets to the message post it
  // once.
  if (!hWnd || g_bWakePending.exchange(true)) return;
  // After a failed post no message will come to clear the flag, so it is cleared here; otherwise
  // later wakes would all be skipped.
  if (!::PostMessageA(hWnd, kWakeMessage, 0, 0)) g_bWakePending.store(false);
}

struct WindowTimer::Impl {
  std::function<void()> fn;
  UINT_PTR nID = 0;
};

namespace {

std::map<UINT_PTR, WindowTimer::Impl*>& Timers() {
  static std::map<UINT_PTR, WindowTimer::Impl*> timers;
  return timers;
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR nID, DWORD) {
  auto it = Timers().find(nID);
  // KillTimer does not remove a timer message already queued, so one can arrive after Stop has
  // erased its entry.
  if (it == Timers().end()) {
    ::KillTimer(nullptr, nID);
    return;
  }
  WindowTimer::Impl* pImpl = it->second;
  ::KillTimer(nullptr, nID);
  // System timers repeat, but this one fires once. It is fully unregistered before fn runs, so
  // IsActive is false inside fn and fn may call Start again.
  Timers().erase(it);
  pImpl->nID = 0;
  pImpl->fn();
}

}  // namespace

WindowTimer::WindowTimer(std::function<void()> fn) : m_pImpl(std::make_unique<Impl>()) { m_pImpl->fn = std::move(fn); }

WindowTimer::~WindowTimer() { Stop(); }

void WindowTimer::Start(int nMilliseconds) {
  Stop();
  // Zero and negative delays become 1 ms. Without a window the system picks the id and returns it,
  // or 0 on failure, which leaves the timer inactive.
  m_pImpl->nID = ::SetTimer(nullptr, 0, static_cast<UINT>(nMilliseconds > 0 ? nMilliseconds : 1), OnTimer);
  if (m_pImpl->nID) Timers()[m_pImpl->nID] = m_pImpl.get();
}

void WindowTimer::Stop() {
  if (!m_pImpl->nID) return;
  ::KillTimer(nullptr, m_pImpl->nID);
  Timers().erase(m_pImpl->nID);
  m_pImpl->nID = 0;
}

bool WindowTimer::IsActive() const { return m_pImpl->nID != 0; }

void CallOnStopRequest(std::function<void()> fn) {
  // The first handler stays; later calls change nothing.
  if (g_stopHandler) return;
  LoopWindow();
  g_stopHandler = std::move(fn);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopRequestArrived() { return g_bStopArrived.load(); }

}  // namespace ui
