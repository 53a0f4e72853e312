/*
 * Moves placements between the library's structure and the system's by copying bytes, and tests a
 * rectangle against the work area of each monitor. Showing, moving and state changes are left to
 * the system call. Both placement functions refuse a wrong length before anything is copied.
 */
#include "platform/ui/placement.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/win32_native.h"

namespace ui {

// The copies below rely on equal layout; this checks the size only, so the field order must be
// kept in step as well.
static_assert(sizeof(::WINDOWPLACEMENT) == sizeof(ui::WINDOWPLACEMENT));

bool GetWindowPlacement(const CWnd* pWnd, WINDOWPLACEMENT* pwp) {
  HWND hWnd = WindowHandle(pWnd);
  if (!hWnd || !pwp || pwp->length != sizeof(WINDOWPLACEMENT)) return false;
  ::WINDOWPLACEMENT wp{};
  // The system's call needs the length filled in beforehand.
  wp.length = sizeof wp;
  if (!::GetWindowPlacement(hWnd, &wp)) return false;
  std::memcpy(static_cast<void*>(pwp), &wp, sizeof wp);
  return true;
}

bool SetWindowPlacement(CWnd* pWnd, const WINDOWPLACEMENT* pwp) {
  HWND hWnd = WindowHandle(pWnd);
  if (!hWnd || !pwp || pwp->length != sizeof(WINDOWPLACEMENT)) return false;
  ::WINDOWPLACEMENT wp;
  std::memcpy(&wp, pwp, sizeof wp);
  return ::SetWindowPlacement(hWnd, &wp) != 0;
}

bool IsOnScreen(const RECT& rc) {
  static constexpr long long kGrip = 32;
  const long long nWidth = static_cast<long long>(rc.right) - rc.left;
  const long long nHeight = static_cast<long long>(rc.bottom) - rc.top;
  if (nWidth <= 0 || nHeight <= 0) return false;
  // The callback is a plain function pointer and cannot capture, so its inputs and result travel
  // through LPARAM. The local stays valid because the enumeration finishes before the call
  // returns.
  struct Search {
    const RECT* pRect;
    long long nWidth;
    long long nHeight;
    bool bFound;
  } search{&rc, nWidth, nHeight, false};
  ::EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR hMonitor, HDC, LPRECT, LPARAM lParam) -> BOOL {
        auto* pSearch = reinterpret_cast<Search*>(lParam);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        // TRUE goes on to the next monitor, so one that cannot be queried is skipped.
        if (!::GetMonitorInfoA(hMonitor, &info)) return TRUE;
        const ::RECT& screen = info.rcWork;
        const long long nLeft = std::max<long long>(pSearch->pRect->left, screen.left);
        const long long nTop = std::max<long long>(pSearch->pRect->top, screen.top);
        const long long nRight = std::min<long long>(pSearch->pRect->right, screen.right);
        const long long nBottom = std::min<long long>(pSearch->pRect->bottom, screen.bottom);
        // A rectangle beside the monitor gives a negative overlap and fails: left 2000 against a
        // right edge of 1920 makes -80.
        if (nRight - nLeft >= std::min(kGrip, pSearch->nWidth) && nBottom - nTop >= std::min(kGrip, pSearch->nHeight)) {
          pSearch->bFound = true;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.bFound;
}

}  // namespace ui
