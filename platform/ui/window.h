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

#include "platform/user/window.h"

class QWidget;
class QSocketNotifier;

namespace ui {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;

inline constexpr std::uint32_t SC_CLOSE = 0xF060;

inline constexpr std::uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000;
inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// What a window is created with; PreCreateWindow may change it before the window exists.
struct CREATESTRUCT {
  std::string strName;
  std::uint32_t style = 0;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
};

class CWnd;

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

// Ends Qt's event loop after the events queued before it; exec then returns nExitCode.
void PostQuitMessage(int nExitCode);

class CWnd {
 public:
  CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  virtual ~CWnd();

  // Creates the window: PreCreateWindow, then WM_CREATE; -1 from it refuses the creation and
  // leaves no window. A top-level window with a title is then published in the session (a
  // failure to publish leaves a window that only this process can reach).
  bool CreateEx(const std::string& strName, std::uint32_t style);
  // Sends WM_DESTROY, unpublishes and removes the window, then calls PostNcDestroy.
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
  // Whether other processes can find this window by its title.
  bool IsPublished() const { return m_endpoint.IsPublished(); }

  // Routes one message: the map of the most derived class first, then the base maps, then
  // DefWindowProc.
  virtual LRESULT WindowProc(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam);

 protected:
  virtual bool PreCreateWindow(CREATESTRUCT& cs);
  // Runs after the window is gone; a window that lives on the heap may delete itself here.
  virtual void PostNcDestroy();
  // The widget that shows the window; made by CreateEx.
  virtual std::unique_ptr<QWidget> CreateWidget();
  // What a message gets that no handler takes: a close destroys the window, the system close
  // command closes it; everything else gives 0.
  virtual LRESULT DefWindowProc(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam);

  virtual const MessageMap* GetMessageMap() const;
  static const MessageMap& ThisMessageMap();

  QWidget* GetWidget() const { return m_pWidget.get(); }

 private:
  void Publish();

  std::unique_ptr<QWidget> m_pWidget;
  std::unique_ptr<QSocketNotifier> m_pNotifier;
  user::WindowEndpoint m_endpoint;
  std::uint32_t m_nStyle = 0;
};

}  // namespace ui
