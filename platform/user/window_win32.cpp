#include "platform/user/window.h"

#include <windows.h>

#include <string>

#include "platform/kernel/win32_handle.h"
#include "platform/user/message.h"

// Real top-level windows of the desktop: a window is found by its exact title with FindWindowA,
// messages are sent and posted to it by the system, and the window's thread handles them in its
// own message loop. An endpoint's window stays hidden; the program's visible windows are the
// class library's. A link holds a handle of the window's process, which tells whether it runs
// and its id, and keeps the window's handle where Linux keeps the process id.

#undef FindWindow
#undef SendMessage
#undef PostMessage

namespace user {

namespace {

constexpr char kEndpointClass[] = "OrsapWindowEndpoint";

HWND ToWindow(int n) { return n < 0 ? nullptr : static_cast<HWND>(LongToHandle(n)); }
int FromWindow(HWND h) { return h ? static_cast<int>(HandleToLong(h)) : -1; }

bool IsRegistered(std::uint32_t nMessage) {
  return nMessage >= kFirstRegisteredMessage && nMessage <= kLastRegisteredMessage;
}

LRESULT CALLBACK EndpointProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
  if (nMessage == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (IsRegistered(nMessage)) {
    auto* handler = reinterpret_cast<MessageHandler*>(::GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    if (handler && *handler) {
      return (*handler)(nMessage, static_cast<std::uint32_t>(wParam), static_cast<std::int32_t>(lParam));
    }
    return 0;
  }
  if (nMessage == WM_CLOSE) return 0;
  return ::DefWindowProcA(hWnd, nMessage, wParam, lParam);
}

bool RegisterEndpointClass() {
  static const bool bRegistered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = EndpointProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = kEndpointClass;
    return ::RegisterClassA(&wc) != 0;
  }();
  return bRegistered;
}

}  // namespace

WindowEndpoint::~WindowEndpoint() { Close(); }

bool WindowEndpoint::Publish(std::string_view title, MessageHandler handler) {
  Close();
  if (!RegisterEndpointClass()) return false;
  m_handler = std::move(handler);
  m_title = std::string(title);
  HWND hWnd = ::CreateWindowExA(0, kEndpointClass, m_title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, ::GetModuleHandleA(nullptr),
                                &m_handler);
  // The window takes the place of the listening socket; it is destroyed, never closed.
  m_listen.Reset(FromWindow(hWnd));
  return hWnd != nullptr;
}

// The window's messages come through the thread's message queue; Dispatch handles what waits.
bool WindowEndpoint::Dispatch() {
  MSG msg;
  for (int n = 0; n < 64 && m_listen.IsValid() && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  return m_listen.IsValid();
}

bool WindowEndpoint::SetTitle(std::string_view title) {
  if (!m_listen.IsValid()) return false;
  m_title = std::string(title);
  return ::SetWindowTextA(ToWindow(m_listen.Get()), m_title.c_str()) != 0;
}

void WindowEndpoint::Close() {
  if (m_listen.IsValid()) ::DestroyWindow(ToWindow(m_listen.Release()));
}

// A window's title lives as long as the window.
void WindowEndpoint::KeepPublished() {}

std::unique_ptr<WindowLink> WindowLink::Find(std::string_view title) {
  const std::string text(title);
  HWND hWnd = ::FindWindowA(nullptr, text.c_str());
  if (!hWnd) return nullptr;
  DWORD nPid = 0;
  ::GetWindowThreadProcessId(hWnd, &nPid);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, nPid);
  if (!process) return nullptr;
  return std::unique_ptr<WindowLink>(new WindowLink(kernel::UniqueFd(kernel::win32::FromHandle(process)), FromWindow(hWnd), std::string()));
}

std::optional<std::int32_t> WindowLink::Send(std::uint32_t nMessage, std::uint32_t wParam, std::int32_t lParam) {
  return Send(nMessage, wParam, lParam, [] { return true; });
}

namespace {

struct SendState {
  bool bDone = false;
  LRESULT result = 0;
};

void CALLBACK SendDone(HWND, UINT, ULONG_PTR data, LRESULT result) {
  auto* state = reinterpret_cast<SendState*>(data);
  state->result = result;
  state->bDone = true;
}

}  // namespace

// The answer comes back as a callback on this thread, which handles its own messages while it
// waits so that it can ask keepWaiting as often as it promises.
std::optional<std::int32_t> WindowLink::Send(std::uint32_t nMessage, std::uint32_t wParam, std::int32_t lParam,
                                             const std::function<bool()>& keepWaiting) {
  HWND hWnd = ToWindow(m_nPeerPid);
  if (!hWnd || !::IsWindow(hWnd)) return std::nullopt;
  auto* state = new SendState;
  if (!::SendMessageCallbackA(hWnd, nMessage, wParam, static_cast<LPARAM>(lParam), SendDone,
                              reinterpret_cast<ULONG_PTR>(state))) {
    delete state;
    return std::nullopt;
  }
  for (;;) {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
    if (state->bDone) {
      const auto result = static_cast<std::int32_t>(state->result);
      delete state;
      return result;
    }
    if (!::IsWindow(hWnd) || !keepWaiting()) {
      // The callback may still come; its state is left to it rather than freed under it, and
      // the link sends nothing more, so no late answer passes for another's.
      m_nPeerPid = -1;
      return std::nullopt;
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
}

PeerState WindowLink::Peer() const {
  if (!m_fd.IsValid()) return PeerState::Gone;
  return ::WaitForSingleObject(kernel::win32::ToHandle(m_fd.Get()), 0) == WAIT_TIMEOUT ? PeerState::Running
                                                                                        : PeerState::Gone;
}

bool WindowLink::Post(std::uint32_t nMessage, std::uint32_t wParam, std::int32_t lParam) {
  HWND hWnd = ToWindow(m_nPeerPid);
  return hWnd && ::PostMessageA(hWnd, nMessage, wParam, static_cast<LPARAM>(lParam)) != 0;
}

std::int32_t WindowLink::OwnerProcess() const {
  return m_fd.IsValid() ? static_cast<std::int32_t>(::GetProcessId(kernel::win32::ToHandle(m_fd.Get()))) : 0;
}

bool FindWindow(std::string_view title) {
  const std::string text(title);
  return ::FindWindowA(nullptr, text.c_str()) != nullptr;
}

}  // namespace user
