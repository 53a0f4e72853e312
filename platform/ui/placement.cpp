/*
 * Converts between a Qt widget's geometry and state and the placement record, and judges whether a
 * rectangle can still be reached on the present screens. Right and bottom edges are exclusive in
 * RECT but inclusive in QRect, so they are worked out from position plus size. SetWindowPlacement
 * does no screen check of its own; that answer comes only from IsOnScreen.
 */
#include "platform/ui/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/ui/window.h"

namespace ui {

bool GetWindowPlacement(const CWnd* pWnd, WINDOWPLACEMENT* pwp) {
  QWidget* pWidget = pWnd ? pWnd->GetWidget() : nullptr;
  if (!pWidget || !pwp || pwp->length != sizeof(WINDOWPLACEMENT)) return false;
  const QRect normal = pWidget->isWindow() ? pWidget->normalGeometry() : pWidget->geometry();
  const QRect rect = normal.isValid() ? normal : pWidget->geometry();
  // For left 100 and width 300 this stores right 400, where QRect::right() would give 399.
  pwp->rcNormalPosition = {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
  const Qt::WindowStates state = pWidget->windowState();
  // Minimised is tested first because a widget can carry both flags at once.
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
    // Widened before subtracting, as the full 32-bit range would overflow an int. Low 200 with
    // high 50 gives 0, and an oversized span is cut to Qt's largest widget size.
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(high) - low, 0, QWIDGETSIZE_MAX));
  };
  pWidget->setGeometry(rc.left, rc.top, extent(rc.left, rc.right), extent(rc.top, rc.bottom));
  // Only these two bits are replaced, so other state bits survive. A showCmd that is neither
  // minimised nor maximised leaves both clear.
  Qt::WindowStates state = pWidget->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
  if (pwp->showCmd == SW_SHOWMINIMIZED) state |= Qt::WindowMinimized;
  if (pwp->showCmd == SW_SHOWMAXIMIZED) state |= Qt::WindowMaximized;
  pWidget->setWindowState(state);
  return true;
}

bool IsOnScreen(const RECT& rc) {
  constexpr long long kGrip = 32;
  const long long nWidth = static_cast<long long>(rc.right) - rc.left;
  const long long nHeight = static_cast<long long>(rc.bottom) - rc.top;
  if (nWidth <= 0 || nHeight <= 0 || nWidth > QWIDGETSIZE_MAX || nHeight > QWIDGETSIZE_MAX) return false;
  for (const QScreen* pScreen : QGuiApplication::screens()) {
    const QRect screen = pScreen->availableGeometry();
    const long long nLeft = std::max<long long>(rc.left, screen.left());
    const long long nTop = std::max<long long>(rc.top, screen.top());
    const long long nRight = std::min<long long>(rc.right, static_cast<long long>(screen.left()) + screen.width());
    const long long nBottom = std::min<long long>(rc.bottom, static_cast<long long>(screen.top()) + screen.height());
    // A window narrower or lower than the grip must show in full along that side. On a screen
    // spanning 0 to 1920, a 300-wide window at left 1880 shows 40 pixels and passes, while at 1900
    // it shows 20 and fails.
    if (nRight - nLeft >= std::min(kGrip, nWidth) && nBottom - nTop >= std::min(kGrip, nHeight)) return true;
  }
  return false;
}

}  // namespace ui
