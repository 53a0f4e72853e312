#include "platform/ui/placement.h"

#include <QWidget>
#include <algorithm>

#include "platform/ui/window.h"

namespace ui {

bool GetWindowPlacement(const CWnd* pWnd, WINDOWPLACEMENT* pwp) {
  QWidget* pWidget = pWnd ? pWnd->GetWidget() : nullptr;
  if (!pWidget || !pwp || pwp->length != sizeof(WINDOWPLACEMENT)) return false;
  const QRect normal = pWidget->isWindow() ? pWidget->normalGeometry() : pWidget->geometry();
  const QRect rect = normal.isValid() ? normal : pWidget->geometry();
  pwp->rcNormalPosition = {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
  const Qt::WindowStates state = pWidget->windowState();
  pwp->showCmd = (state & Qt::WindowMinimized)   ? SW_SHOWMINIMIZED
                 : (state & Qt::WindowMaximized) ? SW_SHOWMAXIMIZED
                                                 : SW_SHOWNORMAL;
  return true;
}

bool SetWindowPlacement(CWnd* pWnd, const WINDOWPLACEMENT* pwp) {
  QWidget* pWidget = pWnd ? pWnd->GetWidget() : nullptr;
  if (!pWidget || !pwp || pwp->length != sizeof(WINDOWPLACEMENT)) return false;
  const RECT& rc = pwp->rcNormalPosition;
  // Stored numbers may be anything: an edge pair that makes no size gives an empty one.
  const auto extent = [](std::int32_t low, std::int32_t high) {
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(high) - low, 0, QWIDGETSIZE_MAX));
  };
  pWidget->setGeometry(rc.left, rc.top, extent(rc.left, rc.right), extent(rc.top, rc.bottom));
  Qt::WindowStates state = pWidget->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
  if (pwp->showCmd == SW_SHOWMINIMIZED) state |= Qt::WindowMinimized;
  if (pwp->showCmd == SW_SHOWMAXIMIZED) state |= Qt::WindowMaximized;
  pWidget->setWindowState(state);
  return true;
}

}  // namespace ui
