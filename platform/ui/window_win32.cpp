/*
 * Binds each CWnd to its system window and carries messages between them. Creation passes the CWnd
 * as the create parameter, WindowProcedure stores it with the window, and WindowFromHandle finds
 * it again for later messages. Teardown clears that link before the system destroys the window, so
 * late messages get the system's default handling instead of reaching a dying object. While a
 * message is routed, t_pCurrent remembers it, which lets DefWindowProc hand exactly that message
 * back to the system. The first call of AssertWindowThreadOrAbort decides which thread is the
 * window thread.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/ui/win32_native.h"

// Windows of the desktop: each CWnd is one real window whose procedure routes the system's
// messages through the CWnd's message map. A top-level window is found by other processes by
// its title with FindWindowA, and the registered request message reaches its procedure.

namespace ui {

namespace {

// 0 until the first checked operation claims it for its thread; it is not changed after that.
DWORD g_nWindowThread = 0;
HACCEL g_hAccel = nullptr;

// The system's message that the procedure is routing now: what DefWindowProc passes back to
// the system, as no other message means anything to it.
struct NativeMessage {
  HWND hWnd;
  UINT nMessage;
  WPARAM wParam;
  LPARAM lParam;
};
// Points into the stack frame of the running WindowProcedure call, so it is valid only while that
// call lasts.
thread_local const NativeMessage* t_pCurrent = nullptr;

constexpr char kWindowClass[] = "OrsapWindow";

// WM_CREATE and WM_DESTROY are left out because CreateEx, Create and DestroyWindow send them to
// the CWnd themselves; routing the system's own would deliver them twice. Registered messages pass
// the last test: 0xC302, for one, is above WM_USER (0x0400).
bool Routed(UINT n) {
  switch (n) {
    case WM_SIZE:
    case WM_SETFOCUS:
    case WM_PAINT:
    case WM_ERASEBKGND:
    case WM_CLOSE:
    case WM_SYSCOMMAND:
    case WM_COMMAND:
      return true;
    default:
      return n >= WM_USER;
  }
}

LRESULT CALLBACK WindowProcedure(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
  // The first message that carries the create parameter. Any that comes earlier finds no CWnd
  // below and takes the default path.
  if (nMessage == WM_NCCREATE) {
    const auto* pcs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pcs->lpCreateParams));
  }
  CWnd* pWnd = WindowFromHandle(hWnd);
  if (!pWnd || !Routed(nMessage)) return ::DefWindowProcA(hWnd, nMessage, wParam, lParam);
  const NativeMessage current{hWnd, nMessage, wParam, lParam};
  // A handler can cause another message to be routed before it returns, so the outer one is kept
  // and put back afterwards.
  const NativeMessage* pOuter = t_pCurrent;
  t_pCurrent = &current;
  LRESULT result = 0;
  if (nMessage == WM_ERASEBKGND) {
    // The handler gets a CDC pointer in place of the system's HDC. DefWindowProc then sees a
    // wParam that differs from the recorded one and returns 0, and the default erase below runs
    // with the original parameters.
    CDC dc(reinterpret_cast<HDC>(wParam));
    result = pWnd->WindowProc(nMessage, reinterpret_cast<WPARAM>(&dc), 0);
    if (result == 0) result = ::DefWindowProcA(hWnd, nMessage, wParam, lParam);
  } else if (nMessage == WM_SETFOCUS) {
    result = pWnd->WindowProc(nMessage, reinterpret_cast<WPARAM>(WindowFromHandle(reinterpret_cast<HWND>(wParam))), 0);
  } else if (nMessage == WM_PAINT) {
    // The region is validated afterwards because a handler need not call BeginPaint; without that
    // the system would go on producing WM_PAINT for the same region.
    result = pWnd->WindowProc(nMessage, 0, 0);
    ::ValidateRect(hWnd, nullptr);
  } else {
    result = pWnd->WindowProc(nMessage, wParam, lParam);
  }
  // The handler may have destroyed the CWnd, so from here on only locals are used, not pWnd.
  t_pCurrent = pOuter;
  return result;
}

}  // namespace

const char* WindowClassName() {
  // Registers on the first call only; a failure is remembered too, and each later call then
  // returns null.
  static const bool bRegistered = [] {
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProcedure;
    wc.hInstance = Instance();
    wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hIcon = ::LoadIconA(Instance(), MAKEINTRESOURCEA(2));
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassA(&wc) != 0;
  }();
  return bRegistered ? kWindowClass : nullptr;
}

HINSTANCE Instance() { return ::GetModuleHandleA(nullptr); }

// Also null while CreateWindowExA is still running, because the handle is stored only when it
// returns.
HWND WindowHandle(const CWnd* pWnd) { return pWnd && pWnd->GetWidget() ? pWnd->GetWidget()->hWnd : nullptr; }

// The class name tells where the pointer is kept: windows of this library's class hold it in their
// user data, others in a property. A foreign window without the property gives null.
CWnd* WindowFromHandle(HWND hWnd) {
  if (!hWnd) return nullptr;
  char name[32] = {};
  ::GetClassNameA(hWnd, name, sizeof name);
  if (std::string_view(name) != kWindowClass) {
    // A control of the system's (the list box) keeps its CWnd in its property.
    return static_cast<CWnd*>(::GetPropA(hWnd, "OrsapWnd"));
  }
  return reinterpret_cast<CWnd*>(::GetWindowLongPtrA(hWnd, GWLP_USERDATA));
}

void SetMainAccelerators(HACCEL hAccel) { g_hAccel = hAccel; }

// Waits for one message and handles it. False ends the loop: WM_QUIT passes on its code, so
// PostQuitMessage(3) gives 3, and a failed GetMessage gives 1.
bool PumpOneMessage(int* pnExitCode) {
  MSG msg;
  const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
  if (got == 0 || got == -1) {
    if (pnExitCode) *pnExitCode = got == 0 ? static_cast<int>(msg.wParam) : 1;
    return false;
  }
  HWND hMain = WindowHandle(GetMainWindow());
  // A translated key has already been delivered as a command, so it must not be dispatched as a
  // key press as well.
  if (g_hAccel && hMain && (msg.hwnd == hMain || ::IsChild(hMain, msg.hwnd)) &&
      ::TranslateAcceleratorA(hMain, g_hAccel, &msg))
    return true;
  ::TranslateMessage(&msg);
  ::DispatchMessageA(&msg);
  return true;
}

// The handle -1 selects messages that belong to no window, so timers set on a window are left
// alone. PeekMessage does not take WM_PAINT off the queue even with PM_REMOVE: the second loop
// ends only because handling the paint validates the region.
void PaintWithoutHandling() {
  // Only paints and the library's own timers (the log's redraw): input, posted messages and
  // other processes' requests wait in the queue.
  MSG msg;
  while (::PeekMessageA(&msg, reinterpret_cast<HWND>(-1), WM_TIMER, WM_TIMER, PM_REMOVE)) ::DispatchMessageA(&msg);
  while (::PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) ::DispatchMessageA(&msg);
}

bool IsWindowThread() { return g_nWindowThread == 0 || ::GetCurrentThreadId() == g_nWindowThread; }

// The first caller becomes the window thread, whichever thread it is, so the first checked
// operation must come from the thread that will run the loop.
void AssertWindowThreadOrAbort(const char* pszOperation) {
  if (g_nWindowThread == 0) g_nWindowThread = ::GetCurrentThreadId();
  if (IsWindowThread()) return;
  std::fprintf(stderr, "%s called off the window thread\n", pszOperation);
  std::abort();
}

void PostQuitMessage(int nExitCode) { ::PostQuitMessage(nExitCode); }

CWnd::CWnd() = default;

// Covers a CWnd deleted without DestroyWindow; its handlers get no WM_DESTROY, since the derived
// part is already gone. After DestroyWindow the widget is null and only LeaveFamily has work.
CWnd::~CWnd() {
  LeaveFamily();
  if (m_pWidget && m_pWidget->hWnd) {
    ::SetWindowLongPtrA(m_pWidget->hWnd, GWLP_USERDATA, 0);
    ::RemovePropA(m_pWidget->hWnd, "OrsapWnd");
    ::DestroyWindow(m_pWidget->hWnd);
  }
}

std::unique_ptr<NativeWidget> CWnd::CreateWidget() {
  auto pWidget = std::make_unique<Win32Window>();
  pWidget->strClass = WindowClassName() ? WindowClassName() : "";
  return pWidget;
}

CWnd* CWnd::FromWidget(const NativeWidget* pWidget) { return pWidget ? WindowFromHandle(pWidget->hWnd) : nullptr; }

bool CWnd::CreateEx(const std::string& strName, std::uint32_t style, void* lpCreateParams) {
  CREATESTRUCT cs;
  if (!BeginCreateEx(cs, strName, style, lpCreateParams)) return false;
  m_pWidget = CreateWidget();
  // WS_VISIBLE is held back so that the window appears only when complete. The mask keeps the
  // upper 16 bits of the caller's style: 0x00CF0001 becomes 0x00CF0000.
  const DWORD dwStyle = (cs.style & ~static_cast<DWORD>(WS_VISIBLE) & 0xFFFF0000u) | m_pWidget->dwStyle | WS_CLIPCHILDREN;
  // Unless both sizes are positive the system chooses position and size together, and a given x
  // and y are ignored.
  const bool bSized = cs.cx > 0 && cs.cy > 0;
  // The title comes only once the creation has run, as on Linux, so that another process that
  // finds the window by it also finds what the creation made (the request block and event).
  m_pWidget->hWnd = ::CreateWindowExA(m_pWidget->dwExStyle, m_pWidget->strClass.c_str(), "", dwStyle,
                                      bSized ? cs.x : CW_USEDEFAULT, bSized ? cs.y : CW_USEDEFAULT,
                                      bSized ? cs.cx : CW_USEDEFAULT, bSized ? cs.cy : CW_USEDEFAULT, nullptr,
                                      m_pWidget->hMenu, Instance(), this);
  // Sent by hand once the handle is stored, so that the handler can already use its window. An
  // answer of -1 refuses the creation, and everything made so far is undone.
  if (!m_pWidget->hWnd || SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    if (m_pWidget->hWnd) {
      ::SetWindowLongPtrA(m_pWidget->hWnd, GWLP_USERDATA, 0);
      ::DestroyWindow(m_pWidget->hWnd);
    }
    m_pWidget.reset();
    m_nStyle = 0;
    return false;
  }
  // A title that the WM_CREATE handler has set itself is kept.
  if (::GetWindowTextLengthA(m_pWidget->hWnd) == 0 && !cs.strName.empty()) {
    ::SetWindowTextA(m_pWidget->hWnd, cs.strName.c_str());
  }
  if (m_nStyle & WS_VISIBLE) ShowWindow(true);
  return true;
}

bool CWnd::Create(const std::string& strName, std::uint32_t style, const CRect& rect, CWnd* pParentWnd,
                  std::uint32_t nID, void* lpCreateParams) {
  CREATESTRUCT cs;
  if (!BeginCreate(cs, strName, style, rect, pParentWnd, nID, lpCreateParams)) return false;
  m_pWidget = CreateWidget();
  const bool bOwnClass = m_pWidget->strClass == kWindowClass;
  // Unlike in CreateEx the low 16 bits stay, because system controls take their own styles from
  // them.
  const DWORD dwStyle = (cs.style & ~static_cast<DWORD>(WS_VISIBLE)) | m_pWidget->dwStyle | (bOwnClass ? WS_CLIPCHILDREN : 0);
  m_pWidget->hWnd = ::CreateWindowExA(m_pWidget->dwExStyle, m_pWidget->strClass.c_str(), cs.strName.c_str(), dwStyle,
                                      cs.x, cs.y, std::max(cs.cx, 0), std::max(cs.cy, 0),
                                      pParentWnd->GetClientWidget()->hWnd,
                                      reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), Instance(), this);
  // A system control runs its own procedure, so nothing has stored the CWnd for it; the property
  // does that instead, and must be set before WM_CREATE is sent.
  if (m_pWidget->hWnd && !bOwnClass) ::SetPropA(m_pWidget->hWnd, "OrsapWnd", this);
  if (!m_pWidget->hWnd || SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    if (m_pWidget->hWnd) {
      ::SetWindowLongPtrA(m_pWidget->hWnd, GWLP_USERDATA, 0);
      ::RemovePropA(m_pWidget->hWnd, "OrsapWnd");
      ::DestroyWindow(m_pWidget->hWnd);
    }
    m_pWidget.reset();
    AbandonCreate();
    return false;
  }
  // SW_SHOWNA shows the child without activating it, so creating a control does not take the
  // activation from another window.
  if (m_nStyle & WS_VISIBLE) ::ShowWindow(m_pWidget->hWnd, SW_SHOWNA);
  return true;
}

// The window's own handle is what other processes find by its title.
void CWnd::Publish() {}

bool CWnd::IsPublished() const { return m_pWidget && m_pWidget->hWnd && !m_pParent; }

void CWnd::KeepPublished() {}

// The system hands a window the messages sent to it whenever its thread takes messages: none
// waits here for the library to deliver it.
bool CWnd::ServeWaitingRequests() { return true; }

// The order matters. WM_DESTROY goes out while the handle and the children still exist, then the
// children go, then the window itself. A call on a window without a widget does nothing beyond the
// thread check.
void CWnd::DestroyWindow() {
  AssertWindowThreadOrAbort("CWnd::DestroyWindow");
  if (!m_pWidget) return;
  SendMessage(WM_DESTROY);
  DestroyChildren();
  // Taken out of the member first, so that code run during the system's destruction already sees a
  // CWnd without a window.
  std::unique_ptr<Win32Window> pWidget = std::move(m_pWidget);
  if (pWidget->hWnd) {
    ::SetWindowLongPtrA(pWidget->hWnd, GWLP_USERDATA, 0);
    ::RemovePropA(pWidget->hWnd, "OrsapWnd");
    ::DestroyWindow(pWidget->hWnd);
  }
  m_nStyle = 0;
  // Must stay last: a derived class may delete the object here, as self-deleting frames do.
  PostNcDestroy();
}

bool CWnd::PostMessage(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam) {
  if (!m_pWidget || !m_pWidget->hWnd) return false;
  return ::PostMessageA(m_pWidget->hWnd, nMessage, wParam, lParam) != 0;
}

// Passes a message to the system only when window, number and both parameters equal the one being
// routed. One that the program made itself, or whose parameters were changed, gets the small
// defaults here instead.
LRESULT CWnd::DefWindowProc(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam) {
  const NativeMessage* pNative = t_pCurrent;
  HWND hWnd = WindowHandle(this);
  // Handled before the comparison, so that a close from the system also goes through the full
  // DestroyWindow sequence. The object may be gone when that returns.
  if (nMessage == WM_CLOSE) {
    DestroyWindow();
    return 0;
  }
  if (pNative && hWnd && pNative->hWnd == hWnd && pNative->nMessage == nMessage && pNative->wParam == wParam &&
      pNative->lParam == lParam)
    return ::DefWindowProcA(hWnd, nMessage, wParam, lParam);
  // The system uses the low four bits of the command for itself: 0xF063 masked gives 0xF060, which
  // is SC_CLOSE.
  if (nMessage == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) SendMessage(WM_CLOSE);
  return 0;
}

void CWnd::ShowWindow(bool bShow) {
  if (!m_pWidget) return;
  ::ShowWindow(m_pWidget->hWnd, bShow ? SW_SHOW : SW_HIDE);
  if (bShow) {
    m_nStyle |= WS_VISIBLE;
  } else {
    m_nStyle &= ~static_cast<DWORD>(WS_VISIBLE);
  }
}

// Asks the system instead of m_nStyle, so a child inside a hidden parent counts as not visible.
bool CWnd::IsWindowVisible() const { return m_pWidget && ::IsWindowVisible(m_pWidget->hWnd); }

void CWnd::SetWindowText(const std::string& strText) {
  if (m_pWidget) ::SetWindowTextA(m_pWidget->hWnd, strText.c_str());
}

std::string CWnd::GetWindowText() const {
  if (!m_pWidget) return {};
  // Room for 511 characters and the terminator; a longer title comes back cut.
  char text[512] = {};
  ::GetWindowTextA(m_pWidget->hWnd, text, sizeof text);
  return text;
}

void CWnd::GetClientRect(CRect* pRect) const {
  *pRect = CRect{};
  ::RECT r{};
  if (const NativeWidget* w = GetClientWidget(); w && ::GetClientRect(w->hWnd, &r)) *pRect = CRect{r.left, r.top, r.right, r.bottom};
}

void CWnd::GetRectInParent(CRect* pRect) const {
  *pRect = CRect{};
  if (!m_pWidget) return;
  ::RECT r{};
  ::GetWindowRect(m_pWidget->hWnd, &r);
  // Maps the rectangle's two corners from the screen to the parent's client area. With that area
  // starting at (100, 50), a child at (110, 70) on the screen gives (10, 20). A top-level window
  // keeps screen coordinates.
  if (HWND hParent = ::GetParent(m_pWidget->hWnd); hParent && m_pParent) {
    ::MapWindowPoints(nullptr, hParent, reinterpret_cast<::POINT*>(&r), 2);
  }
  *pRect = CRect{r.left, r.top, r.right, r.bottom};
}

void CWnd::RemoveCloseCommand() {
  if (!m_pWidget || m_pParent) return;
  HMENU hMenu = ::GetSystemMenu(m_pWidget->hWnd, FALSE);
  if (!hMenu) return;
  // The second call removes the separator, an item with id 0. It runs only if the close command
  // was really there, so a repeated call doesn't remove another item.
  if (::DeleteMenu(hMenu, SC_CLOSE, MF_BYCOMMAND)) ::DeleteMenu(hMenu, 0, MF_BYCOMMAND);
}

void CWnd::MoveWindow(const CRect& rect, bool bRepaint) {
  if (m_pWidget)
    ::MoveWindow(m_pWidget->hWnd, rect.left, rect.top, std::max(rect.Width(), 0), std::max(rect.Height(), 0), bRepaint);
}

void CWnd::SetWindowPos(int x, int y, int cx, int cy, std::uint32_t nFlags) {
  // A null handle here means HWND_TOP, so callers that want to keep the stacking order must pass
  // SWP_NOZORDER.
  if (m_pWidget) ::SetWindowPos(m_pWidget->hWnd, nullptr, x, y, std::max(cx, 0), std::max(cy, 0), nFlags);
}

void CWnd::Invalidate(bool bErase) {
  if (const NativeWidget* w = GetClientWidget()) ::InvalidateRect(w->hWnd, nullptr, bErase);
}

void CWnd::InvalidateRect(const CRect& rect, bool bErase) {
  if (const NativeWidget* w = GetClientWidget()) {
    const ::RECT r{rect.left, rect.top, rect.right, rect.bottom};
    ::InvalidateRect(w->hWnd, &r, bErase);
  }
}

void CWnd::UpdateWindow() {
  // Paints at once when a region is invalid, without waiting for the loop; Invalidate alone only
  // marks it.
  if (const NativeWidget* w = GetClientWidget()) ::UpdateWindow(w->hWnd);
}

CWnd* CWnd::SetFocus() {
  CWnd* pOld = GetFocus();
  if (m_pWidget) ::SetFocus(m_pWidget->hWnd);
  return pOld;
}

// The system reports only the focus of the calling thread's windows, so the result is null while
// another program has it.
CWnd* CWnd::GetFocus() { return WindowFromHandle(::GetFocus()); }

}  // namespace ui
