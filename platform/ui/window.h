#pragma once
// Window objects of the small document/view library, on Qt's event loop. Window thread (Qt's
// GUI thread) only, unless a member says otherwise.
//
// A window receives numbered messages with two arguments and routes them through its class's
// message map to handlers; what no handler takes goes to DefWindowProc. A top-level window with
// a title is published in the session (platform/user), so that other processes find it by that
// title and send or post it registered messages, which arrive on the window thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/native.h"
#include "platform/ui/object.h"
#include "platform/user/window.h"

namespace ui {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_SIZE = 0x0005;
inline constexpr std::uint32_t WM_SETFOCUS = 0x0007;
inline constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr std::uint32_t WM_SETREDRAW = 0x000B;
inline constexpr std::uint32_t WM_PAINT = 0x000F;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr std::uint32_t WM_SETFONT = 0x0030;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;

// WM_SIZE kinds.
inline constexpr std::uint32_t SIZE_RESTORED = 0;

inline constexpr std::uint32_t SC_CLOSE = 0xF060;

inline constexpr std::uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_BORDER = 0x00800000;
inline constexpr std::uint32_t WS_VSCROLL = 0x00200000;
inline constexpr std::uint32_t WS_HSCROLL = 0x00100000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000;
inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

class CWnd;

// What a window is created with; PreCreateWindow may change it before the window exists.
struct CREATESTRUCT {
  // The creator's context (for a frame or a view, a CCreateContext), passed through untouched.
  void* lpCreateParams = nullptr;
  CWnd* pParent = nullptr;
  std::uint32_t nID = 0;
  std::string strName;
  std::uint32_t style = 0;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
};

// One route of a message map: a fixed message number, or a registered number read when a
// message is routed (registration may happen after the map was built).
struct MessageEntry {
  std::uint32_t nMessage = WM_NULL;
  const std::uint32_t* pnRegistered = nullptr;
  std::function<LRESULT(CWnd&, WPARAM, LPARAM)> handler;
};

// A class's routes and its base class's map, searched after its own.
struct MessageMap {
  const MessageMap* pBase = nullptr;
  std::vector<MessageEntry> entries;
};

// Route builders for the messages this library knows, each calling a member of the window class T.
template <class T>
MessageEntry MapCreate(int (T::*pmf)(CREATESTRUCT*)) {
  return {WM_CREATE, nullptr, [pmf](CWnd& w, WPARAM, LPARAM l) -> LRESULT {
            return (static_cast<T&>(w).*pmf)(reinterpret_cast<CREATESTRUCT*>(l));
          }};
}
template <class T>
MessageEntry MapDestroy(void (T::*pmf)()) {
  return {WM_DESTROY, nullptr, [pmf](CWnd& w, WPARAM, LPARAM) -> LRESULT {
            (static_cast<T&>(w).*pmf)();
            return 0;
          }};
}
template <class T>
MessageEntry MapClose(void (T::*pmf)()) {
  return {WM_CLOSE, nullptr, [pmf](CWnd& w, WPARAM, LPARAM) -> LRESULT {
            (static_cast<T&>(w).*pmf)();
            return 0;
          }};
}
template <class T>
MessageEntry MapSysCommand(void (T::*pmf)(std::uint32_t, LPARAM)) {
  return {WM_SYSCOMMAND, nullptr, [pmf](CWnd& w, WPARAM wParam, LPARAM l) -> LRESULT {
            (static_cast<T&>(w).*pmf)(static_cast<std::uint32_t>(wParam), l);
            return 0;
          }};
}
// WM_SIZE: the kind and the new client width and height.
template <class T>
MessageEntry MapSize(void (T::*pmf)(std::uint32_t, int, int)) {
  return {WM_SIZE, nullptr, [pmf](CWnd& w, WPARAM wParam, LPARAM l) -> LRESULT {
            (static_cast<T&>(w).*pmf)(static_cast<std::uint32_t>(wParam), static_cast<int>(l & 0xFFFF),
                                      static_cast<int>((l >> 16) & 0xFFFF));
            return 0;
          }};
}
// WM_SETFOCUS: the window that had the focus, or null.
template <class T>
MessageEntry MapSetFocus(void (T::*pmf)(CWnd*)) {
  return {WM_SETFOCUS, nullptr, [pmf](CWnd& w, WPARAM wParam, LPARAM) -> LRESULT {
            (static_cast<T&>(w).*pmf)(reinterpret_cast<CWnd*>(wParam));
            return 0;
          }};
}
class CDC;
// WM_ERASEBKGND: true when the handler erased (or chose to leave) the background.
template <class T>
MessageEntry MapEraseBkgnd(bool (T::*pmf)(CDC*)) {
  return {WM_ERASEBKGND, nullptr, [pmf](CWnd& w, WPARAM wParam, LPARAM) -> LRESULT {
            return (static_cast<T&>(w).*pmf)(reinterpret_cast<CDC*>(wParam)) ? 1 : 0;
          }};
}
template <class T>
MessageEntry MapPaint(void (T::*pmf)()) {
  return {WM_PAINT, nullptr, [pmf](CWnd& w, WPARAM, LPARAM) -> LRESULT {
            (static_cast<T&>(w).*pmf)();
            return 0;
          }};
}
// A registered message; the handler gets the message's two arguments as they came.
template <class T>
MessageEntry MapRegisteredMessage(const std::uint32_t& nMessage, LRESULT (T::*pmf)(WPARAM, LPARAM)) {
  return {WM_NULL, &nMessage, [pmf](CWnd& w, WPARAM wParam, LPARAM l) -> LRESULT {
            return (static_cast<T&>(w).*pmf)(wParam, l);
          }};
}

// The main window: its destruction ends the message loop with exit code 0.
CWnd* GetMainWindow();
void SetMainWindow(CWnd* pWnd);

// The thread that runs the message loop, once the application exists.
bool IsWindowThread();
// Aborts the process with a message on standard error when called off the window thread: a
// window-thread-only operation called elsewhere is a bug that must not go unseen.
void AssertWindowThreadOrAbort(const char* pszOperation);

// While one of these lives, posted messages (a close, a command) wait in the queue, behind
// whatever comes after them, so that painting may go on in a wait that must handle nothing else.
class ScopedHoldPostedMessages {
 public:
  ScopedHoldPostedMessages();
  ~ScopedHoldPostedMessages();
  ScopedHoldPostedMessages(const ScopedHoldPostedMessages&) = delete;
  ScopedHoldPostedMessages& operator=(const ScopedHoldPostedMessages&) = delete;
};
// Whether posted messages may be handled now: false while a ScopedHoldPostedMessages lives. A
// message that comes meanwhile is queued again behind it.
bool ArePostedMessagesHeld();

// Lets the window thread paint (and run what the caller adds) in the middle of a wait that must
// handle nothing else: no user input, no message from another process, no posted message.
// What comes meanwhile waits and is handled, in order, as soon as the wait has returned to the
// message loop. From the first call of a wait until then, the busy cursor shows over every
// window of the program.
void PaintWithoutHandling();

// SetWindowPos flags this library honours.
inline constexpr std::uint32_t SWP_NOSIZE = 0x0001;
inline constexpr std::uint32_t SWP_NOMOVE = 0x0002;
inline constexpr std::uint32_t SWP_NOZORDER = 0x0004;
inline constexpr std::uint32_t SWP_NOREDRAW = 0x0008;

// Ends Qt's event loop after the events queued before it; exec then returns nExitCode.
void PostQuitMessage(int nExitCode);

class CWnd : public CCmdTarget {
 public:
  CWnd();
  ~CWnd() override;

  // Creates the window: PreCreateWindow, then WM_CREATE; -1 from it refuses the creation and
  // leaves no window. A top-level window with a title is then published in the session (a
  // failure to publish leaves a window that only this process can reach).
  bool CreateEx(const std::string& strName, std::uint32_t style, void* lpCreateParams = nullptr);
  // Creates a child window (WS_CHILD is implied) inside the parent's client area, at the
  // rectangle in the parent's client coordinates, with a control id; children are never
  // published.
  bool Create(const std::string& strName, std::uint32_t style, const CRect& rect, CWnd* pParentWnd, std::uint32_t nID,
              void* lpCreateParams = nullptr);
  // Sends WM_DESTROY, then destroys the children, unpublishes and removes the window, then
  // calls PostNcDestroy. Safe inside any message handler, that of this window included: the
  // widget goes once Qt is done with the current event, and a window endpoint that is
  // dispatching is closed when its dispatch returns.
  void DestroyWindow();

  // Calls the window's handling at once and gives its result.
  LRESULT SendMessage(std::uint32_t nMessage, WPARAM wParam = 0, LPARAM lParam = 0);
  // Queues the message on Qt's event loop; it is handled after the current message and the
  // ones queued before it. False when there is no window.
  bool PostMessage(std::uint32_t nMessage, WPARAM wParam = 0, LPARAM lParam = 0);

  void ShowWindow(bool bShow);
  bool IsWindowVisible() const;
  void SetWindowText(const std::string& strText);
  std::string GetWindowText() const;
  bool IsWindow() const { return m_pWidget != nullptr; }
  std::uint32_t GetStyle() const { return m_nStyle; }
  CWnd* GetParent() const { return m_pParent; }
  std::uint32_t GetDlgCtrlID() const { return m_nID; }
  // The client rectangle: (0, 0) to the client area's width and height.
  void GetClientRect(CRect* pRect) const;
  // The window's rectangle in its parent's client coordinates (a top-level window's on screen).
  void GetRectInParent(CRect* pRect) const;
  // Removes the Close command from a top-level window's system menu, with its close button.
  // A child window, or one without the command, is left alone.
  void RemoveCloseCommand();
  // Moves and sizes a child in its parent's client coordinates (a top-level window on screen).
  void MoveWindow(const CRect& rect, bool bRepaint = true);
  void SetWindowPos(int x, int y, int cx, int cy, std::uint32_t nFlags);
  // Queues a repaint of the whole client area or of a rectangle; erasing is the window's own
  // WM_ERASEBKGND choice, so the flag only says whether the caller wants it.
  void Invalidate(bool bErase = true);
  void InvalidateRect(const CRect& rect, bool bErase = true);
  void UpdateWindow();
  // Gives this window the keyboard focus; the window that had it, or null.
  CWnd* SetFocus();
  static CWnd* GetFocus();
  // The widget that shows the window, and the one its children and painting use (for a frame,
  // the client area below its menu bar). Null without a window.
  NativeWidget* GetWidget() const { return m_pWidget.get(); }
  virtual NativeWidget* GetClientWidget() const { return m_pWidget.get(); }
  // The window that a widget shows, or null.
  static CWnd* FromWidget(const NativeWidget* pWidget);
  // Whether other processes can find this window by its title.
  bool IsPublished() const;
  // Lets other processes find a top-level window by its title now, during its creation
  // message, for a window whose creation goes on to make slow parts that no request needs.
  // What they send meanwhile waits until the window is made (ServeWaitingRequests). A window
  // not published so is published as its creation ends; a window of the system can be found
  // from its creation on, so there this does nothing.
  void Publish();
  // Answers, before this window first shows, the requests that other processes sent it while
  // it was being made: they found it and wait. A request that waits in turn (for the network,
  // through PaintWithoutHandling) shows the window from its wait, which never leaves it hidden.
  // False when a request destroyed the window: the caller then touches nothing of it.
  bool ServeWaitingRequests();
  // Publishes the window's names again if its session folder lost them, where the window
  // handles no message for a while.
  void KeepPublished();

  // Routes one message: the map of the most derived class first, then the base maps; a
  // WM_COMMAND that no map takes goes to OnCommand; the rest to DefWindowProc.
  virtual LRESULT WindowProc(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam);

 protected:
  virtual bool PreCreateWindow(CREATESTRUCT& cs);
  // Runs after the window is gone; a window that lives on the heap may delete itself here.
  virtual void PostNcDestroy();
  // The widget that shows the window; made by CreateEx.
  virtual std::unique_ptr<NativeWidget> CreateWidget();
  // What a message gets that no handler takes: a close destroys the window, the system close
  // command closes it; everything else gives 0.
  virtual LRESULT DefWindowProc(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam);
  // A command (low word the id, high word the notification code): OnCmdMsg. True when taken.
  virtual bool OnCommand(WPARAM wParam, LPARAM lParam);

  virtual const MessageMap* GetMessageMap() const;
  static const MessageMap& ThisMessageMap();

 private:
  void AttachWidget();
  // The bookkeeping that both backends share (window_base.cpp): the main window and the family
  // links that a window leaves when it goes; a creation's checks, its CREATESTRUCT and
  // PreCreateWindow, with a child linked to its parent; the undoing of a refused child creation
  // (its widget gone already); and the children destroyed before their parent.
  void LeaveFamily();
  bool BeginCreateEx(CREATESTRUCT& cs, const std::string& strName, std::uint32_t style, void* lpCreateParams);
  bool BeginCreate(CREATESTRUCT& cs, const std::string& strName, std::uint32_t style, const CRect& rect,
                   CWnd* pParentWnd, std::uint32_t nID, void* lpCreateParams);
  void AbandonCreate();
  void DestroyChildren();

  std::unique_ptr<NativeWidget> m_pWidget;
  CWnd* m_pParent = nullptr;
  std::vector<CWnd*> m_children;
  std::uint32_t m_nID = 0;
  std::unique_ptr<NativeNotifier> m_pNotifier;
  user::WindowEndpoint m_endpoint;
  std::uint32_t m_nStyle = 0;
};

}  // namespace ui
