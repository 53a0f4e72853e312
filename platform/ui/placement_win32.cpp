#include "platform/ui/placement.h"

#include <cstring>

#include "platform/ui/win32_native.h"

namespace ui {

static_assert(sizeof(::WINDOWPLACEMENT) == sizeof(ui::WINDOWPLACEMENT));

bool GetWindowPlacement(const CWnd* pWnd, WINDOWPLACEMENT* pwp) {
  HWND hWnd = WindowHandle(pWnd);
  if (!hWnd || !pwp || pwp->length != sizeof(WINDOWPLACEMENT)) return false;
  ::WINDOWPLACEMENT wp{};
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

}  // namespace ui
