#pragma once
// A window's placement as the system's code keeps it: the normal (restored) rectangle and the
// show state. The structure is plain data, usable on any thread; the operations on windows are
// window thread only.

#include <cstdint>

namespace ui {

struct POINT {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct RECT {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

inline constexpr std::uint32_t SW_SHOWNORMAL = 1;
inline constexpr std::uint32_t SW_SHOWMINIMIZED = 2;
inline constexpr std::uint32_t SW_SHOWMAXIMIZED = 3;

// Callers set length to the structure's size, 44 bytes, before they read a placement.
struct WINDOWPLACEMENT {
  std::uint32_t length = 0;
  std::uint32_t flags = 0;
  std::uint32_t showCmd = 0;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};
static_assert(sizeof(WINDOWPLACEMENT) == 44);

class CWnd;

// Reads a window's placement: its normal rectangle in screen pixels and whether it is
// minimised, maximised or normal. False without a window or when length is not 44.
bool GetWindowPlacement(const CWnd* pWnd, WINDOWPLACEMENT* pwp);
// Moves the window to the normal rectangle and gives it the show state. False without a window
// or when length is not 44.
bool SetWindowPlacement(CWnd* pWnd, const WINDOWPLACEMENT* pwp);
// Whether a window at the rectangle (screen pixels) could be seen and grabbed: it has a size, and
// a corner of it at least 32 pixels square lies on one of the screens.
bool IsOnScreen(const RECT& rc);

}  // namespace ui
