#include "platform/ui/window.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/ui/font_config.h"
#include "platform/ui/window_widget.h"

namespace ui {

namespace {

// The notifiers of every published window, so that a wait can keep requests out.
std::vector<QSocketNotifier*> g_requestNotifiers;
// The window whose first show waits while ServeWaitingRequests answers its requests.
CWnd* g_pShowAwaited = nullptr;

OwnedWidget* AsOwned(const QWidget* pWidget) { return dynamic_cast<OwnedWidget*>(const_cast<QWidget*>(pWidget)); }

void DetachWidget(QWidget* pWidget) {
  if (auto* owned = AsOwned(pWidget)) owned->Detach();
}

// Deleting a notifier inside its own signal is not safe; it goes once the signal has returned.
void DiscardNotifier(std::unique_ptr<QSocketNotifier>& pNotifier) {
  if (!pNotifier) return;
  g_requestNotifiers.erase(std::remove(g_requestNotifiers.begin(), g_requestNotifiers.end(), pNotifier.get()),
                           g_requestNotifiers.end());
  pNotifier->setEnabled(false);
  pNotifier.release()->deleteLater();
}

}  // namespace

namespace {

// Whether a wait that paints without handling has run since the message loop last waited.
bool g_bWaitRan = false;
// The dispatcher whose loop ends a wait; a new application brings a new one.
QPointer<QAbstractEventDispatcher> g_pWatchedDispatcher;

// The message loop is about to wait for events again, so the wait is over. The input it held has
// been read from the display already, and no further event from there may come to wake the
// loop: the loop is woken, so that it handles what was held at once, in order.
void EndWait() {
  if (!g_bWaitRan) return;
  g_bWaitRan = false;
  QApplication::restoreOverrideCursor();
  if (QAbstractEventDispatcher* pDispatcher = QAbstractEventDispatcher::instance()) pDispatcher->wakeUp();
}

void BeginWait() {
  if (g_bWaitRan) return;
  QAbstractEventDispatcher* pDispatcher = QAbstractEventDispatcher::instance();
  if (!pDispatcher) return;
  // Nested loops (a modal dialog's) emit it too; none runs during a wait.
  if (g_pWatchedDispatcher != pDispatcher) {
    g_pWatchedDispatcher = pDispatcher;
    QObject::connect(pDispatcher, &QAbstractEventDispatcher::aboutToBlock, &EndWait);
  }
  g_bWaitRan = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

}  // namespace

void PaintWithoutHandling() {
  if (CWnd* pWnd = std::exchange(g_pShowAwaited, nullptr)) pWnd->ShowWindow(true);
  BeginWait();
  const ScopedHoldPostedMessages hold;
  // Not every event dispatcher honours ExcludeSocketNotifiers, so requests are kept out here.
  std::vector<QSocketNotifier*> paused;
  for (QSocketNotifier* pNotifier : g_requestNotifiers) {
    if (!pNotifier->isEnabled()) continue;
    pNotifier->setEnabled(false);
    paused.push_back(pNotifier);
  }
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
  for (QSocketNotifier* pNotifier : paused) {
    if (std::find(g_requestNotifiers.begin(), g_requestNotifiers.end(), pNotifier) != g_requestNotifiers.end())
      pNotifier->setEnabled(true);
  }
}

bool IsWindowThread() {
  const auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void AssertWindowThreadOrAbort(const char* pszOperation) {
  if (IsWindowThread()) return;
  std::fprintf(stderr, "%s called off the window thread\n", pszOperation);
  std::abort();
}

void PostQuitMessage(int nExitCode) {
  // Queued, so that a quit asked for before the loop runs still ends it.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [nExitCode] { QCoreApplication::exit(nExitCode); }, Qt::QueuedConnection);
}

CWnd::CWnd() = default;

CWnd::~CWnd() {
  if (g_pShowAwaited == this) g_pShowAwaited = nullptr;
  DiscardNotifier(m_pNotifier);
  m_endpoint.Close();
  LeaveFamily();
  if (m_pWidget) {
    DetachWidget(m_pWidget.get());
    // A parent widget deletes its children; ours must not be deleted twice.
    if (m_pWidget->parent()) m_pWidget.release()->deleteLater();
  }
}

std::unique_ptr<QWidget> CWnd::CreateWidget() { return std::make_unique<PaintedWidget>(this); }

CWnd* CWnd::FromWidget(const QWidget* pWidget) {
  for (const QWidget* w = pWidget; w; w = w->parentWidget()) {
    if (auto* owned = AsOwned(w)) return owned->Owner();
  }
  return nullptr;
}

bool CWnd::CreateEx(const std::string& strName, std::uint32_t style, void* lpCreateParams) {
  CREATESTRUCT cs;
  if (!BeginCreateEx(cs, strName, style, lpCreateParams)) return false;
  // A top-level window's widget is made while the font configuration may still load: what
  // comes before its children, such as the names that let other processes find the window,
  // goes on meanwhile. Its children wait (Create).
  m_pWidget = CreateWidget();
  m_pWidget->setWindowTitle(QString::fromStdString(cs.strName));
  if (cs.cx > 0 && cs.cy > 0) m_pWidget->setGeometry(cs.x, cs.y, cs.cx, cs.cy);
  if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    // A window published during its creation is found no more.
    DiscardNotifier(m_pNotifier);
    m_endpoint.Close();
    DetachWidget(m_pWidget.get());
    m_pWidget.reset();
    m_nStyle = 0;
    return false;
  }
  Publish();
  if (m_nStyle & WS_VISIBLE) ShowWindow(true);
  return true;
}

bool CWnd::Create(const std::string& strName, std::uint32_t style, const CRect& rect, CWnd* pParentWnd,
                  std::uint32_t nID, void* lpCreateParams) {
  CREATESTRUCT cs;
  if (!BeginCreate(cs, strName, style, rect, pParentWnd, nID, lpCreateParams)) return false;
  // The font configuration cannot be loaded twice at once, and a child's widget may measure
  // text as it is made (a list box its rows): every child waits for the load here, the first
  // of which a top-level window makes in its creation message, so that no widget has to.
  AwaitFontConfigurationLoad();
  m_pWidget = CreateWidget();
  m_pWidget->setParent(pParentWnd->GetClientWidget());
  m_pWidget->setGeometry(cs.x, cs.y, std::max(cs.cx, 0), std::max(cs.cy, 0));
  if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DetachWidget(m_pWidget.get());
    m_pWidget.reset();
    AbandonCreate();
    return false;
  }
  m_pWidget->setVisible((m_nStyle & WS_VISIBLE) != 0);
  return true;
}

void CWnd::Publish() {
  if (!m_pWidget || m_pParent || IsPublished() || GetWindowText().empty()) return;
  const bool published = m_endpoint.Publish(GetWindowText(), [this](std::uint32_t nMessage, std::uint32_t wParam,
                                                                     std::int32_t lParam) {
    return static_cast<std::int32_t>(WindowProc(nMessage, wParam, lParam));
  });
  if (!published) return;
  m_pNotifier = std::make_unique<QSocketNotifier>(m_endpoint.Descriptor(), QSocketNotifier::Read);
  g_requestNotifiers.push_back(m_pNotifier.get());
  // The endpoint survives the destruction of this window inside its own dispatch, and the
  // lambda touches nothing of the window once Dispatch has returned.
  QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, [this] { m_endpoint.Dispatch(); });
}

bool CWnd::IsPublished() const { return m_endpoint.IsPublished(); }

void CWnd::KeepPublished() { m_endpoint.KeepPublished(); }

bool CWnd::ServeWaitingRequests() {
  if (!m_pWidget || m_pWidget->isVisible() || !m_endpoint.IsPublished()) return true;
  g_pShowAwaited = this;
  // A window destroyed meanwhile is no longer awaited, and is not touched.
  if (!m_endpoint.Dispatch()) return false;
  if (g_pShowAwaited == this) g_pShowAwaited = nullptr;
  return true;
}

void CWnd::DestroyWindow() {
  AssertWindowThreadOrAbort("CWnd::DestroyWindow");
  if (!m_pWidget) return;
  SendMessage(WM_DESTROY);
  DestroyChildren();
  if (g_pShowAwaited == this) g_pShowAwaited = nullptr;
  DiscardNotifier(m_pNotifier);
  m_endpoint.Close();
  m_pWidget->hide();
  DetachWidget(m_pWidget.get());
  m_pWidget.release()->deleteLater();
  m_nStyle = 0;
  PostNcDestroy();
}

bool CWnd::PostMessage(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam) {
  if (!m_pWidget) return false;
  QCoreApplication::postEvent(m_pWidget.get(), new PostedMessageEvent(nMessage, wParam, lParam));
  return true;
}

LRESULT CWnd::DefWindowProc(std::uint32_t nMessage, WPARAM wParam, LPARAM) {
  switch (nMessage) {
    case WM_CLOSE:
      DestroyWindow();
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(WM_CLOSE);
      return 0;
    default:
      return 0;
  }
}

void CWnd::ShowWindow(bool bShow) {
  if (!m_pWidget) return;
  // A window that shows lays out and paints its text.
  if (bShow) AwaitFontConfigurationLoad();
  m_pWidget->setVisible(bShow);
  if (bShow) {
    m_nStyle |= WS_VISIBLE;
  } else {
    m_nStyle &= ~WS_VISIBLE;
  }
}

bool CWnd::IsWindowVisible() const { return m_pWidget && m_pWidget->isVisible(); }

void CWnd::SetWindowText(const std::string& strText) {
  if (!m_pWidget) return;
  m_pWidget->setWindowTitle(QString::fromStdString(strText));
  if (m_pParent) return;
  if (m_endpoint.IsPublished()) {
    m_endpoint.SetTitle(strText);
  } else if (!strText.empty()) {
    Publish();
  }
}

std::string CWnd::GetWindowText() const {
  return m_pWidget ? m_pWidget->windowTitle().toStdString() : std::string();
}

void CWnd::GetClientRect(CRect* pRect) const {
  *pRect = CRect{};
  if (const QWidget* w = GetClientWidget()) {
    pRect->right = w->width();
    pRect->bottom = w->height();
  }
}

void CWnd::GetRectInParent(CRect* pRect) const {
  *pRect = CRect{};
  if (!m_pWidget) return;
  const QRect r = m_pWidget->geometry();
  *pRect = CRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void CWnd::RemoveCloseCommand() {
  QWidget* frame = m_pWidget.get();
  if (!frame || !frame->isWindow()) return;
  const Qt::WindowFlags flags = frame->windowFlags();
  // Without customised hints a window has every button. Changing a window's flags hides it,
  // so a window that has lost the button already is left alone.
  if ((flags & Qt::CustomizeWindowHint) && !(flags & Qt::WindowCloseButtonHint)) return;
  const bool bVisible = frame->isVisible();
  frame->setWindowFlags((flags | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinMaxButtonsHint) &
                        ~Qt::WindowCloseButtonHint);
  if (bVisible) frame->show();
}

void CWnd::MoveWindow(const CRect& rect, bool bRepaint) {
  if (!m_pWidget) return;
  m_pWidget->setGeometry(rect.left, rect.top, std::max(rect.Width(), 0), std::max(rect.Height(), 0));
  if (bRepaint) m_pWidget->update();
}

void CWnd::SetWindowPos(int x, int y, int cx, int cy, std::uint32_t nFlags) {
  if (!m_pWidget) return;
  if (!(nFlags & SWP_NOMOVE)) m_pWidget->move(x, y);
  if (!(nFlags & SWP_NOSIZE)) m_pWidget->resize(std::max(cx, 0), std::max(cy, 0));
}

void CWnd::Invalidate(bool) {
  if (QWidget* w = GetClientWidget()) w->update();
}

void CWnd::InvalidateRect(const CRect& rect, bool) {
  if (QWidget* w = GetClientWidget()) w->update(rect.left, rect.top, rect.Width(), rect.Height());
}

void CWnd::UpdateWindow() {
  if (QWidget* w = GetClientWidget()) w->repaint();
}

CWnd* CWnd::SetFocus() {
  CWnd* pOld = GetFocus();
  if (m_pWidget) m_pWidget->setFocus(Qt::OtherFocusReason);
  return pOld;
}

CWnd* CWnd::GetFocus() { return FromWidget(QApplication::focusWidget()); }

}  // namespace ui
