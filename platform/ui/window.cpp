#include "platform/ui/window.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QString>
#include <QWidget>

#include "platform/ui/window_widget.h"

namespace ui {

namespace {

CWnd* g_pMainWindow = nullptr;

void DetachWidget(QWidget* pWidget) {
  if (auto* owned = dynamic_cast<OwnedWidget*>(pWidget)) owned->Detach();
}

}  // namespace

CWnd* GetMainWindow() { return g_pMainWindow; }

void SetMainWindow(CWnd* pWnd) { g_pMainWindow = pWnd; }

void PostQuitMessage(int nExitCode) {
  // Queued, so that a quit asked for before the loop runs still ends it.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [nExitCode] { QCoreApplication::exit(nExitCode); }, Qt::QueuedConnection);
}

CWnd::CWnd() = default;

CWnd::~CWnd() {
  m_pNotifier.reset();
  m_endpoint.Close();
  if (g_pMainWindow == this) g_pMainWindow = nullptr;
  if (m_pWidget) DetachWidget(m_pWidget.get());
}

const MessageMap& CWnd::ThisMessageMap() {
  static const MessageMap map{};
  return map;
}

const MessageMap* CWnd::GetMessageMap() const { return &ThisMessageMap(); }

bool CWnd::PreCreateWindow(CREATESTRUCT&) { return true; }

void CWnd::PostNcDestroy() {}

std::unique_ptr<QWidget> CWnd::CreateWidget() { return std::make_unique<WindowWidget<QWidget>>(this); }

bool CWnd::CreateEx(const std::string& strName, std::uint32_t style) {
  if (m_pWidget) return false;
  CREATESTRUCT cs;
  cs.strName = strName;
  cs.style = style;
  if (!PreCreateWindow(cs)) return false;
  m_nStyle = cs.style;
  m_pWidget = CreateWidget();
  m_pWidget->setWindowTitle(QString::fromStdString(cs.strName));
  if (cs.cx > 0 && cs.cy > 0) m_pWidget->setGeometry(cs.x, cs.y, cs.cx, cs.cy);
  if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DetachWidget(m_pWidget.get());
    m_pWidget.reset();
    m_nStyle = 0;
    return false;
  }
  if (!GetWindowText().empty()) Publish();
  if (m_nStyle & WS_VISIBLE) ShowWindow(true);
  return true;
}

void CWnd::Publish() {
  const bool published = m_endpoint.Publish(GetWindowText(), [this](std::uint32_t nMessage, std::uint32_t wParam,
                                                                     std::int32_t lParam) {
    return static_cast<std::int32_t>(WindowProc(nMessage, wParam, lParam));
  });
  if (!published) return;
  m_pNotifier = std::make_unique<QSocketNotifier>(m_endpoint.Descriptor(), QSocketNotifier::Read);
  QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, [this] { m_endpoint.Dispatch(); });
}

void CWnd::DestroyWindow() {
  if (!m_pWidget) return;
  SendMessage(WM_DESTROY);
  m_pNotifier.reset();
  m_endpoint.Close();
  m_pWidget->hide();
  DetachWidget(m_pWidget.get());
  m_pWidget.release()->deleteLater();
  m_nStyle = 0;
  PostNcDestroy();
}

LRESULT CWnd::SendMessage(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam) {
  return WindowProc(nMessage, wParam, lParam);
}

bool CWnd::PostMessage(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam) {
  if (!m_pWidget) return false;
  QCoreApplication::postEvent(m_pWidget.get(), new PostedMessageEvent(nMessage, wParam, lParam));
  return true;
}

LRESULT CWnd::WindowProc(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam) {
  for (const MessageMap* map = GetMessageMap(); map; map = map->pBase) {
    for (const auto& entry : map->entries) {
      const std::uint32_t number = entry.pnRegistered ? *entry.pnRegistered : entry.nMessage;
      if (entry.pnRegistered && number == WM_NULL) continue;  // registration failed: routes nothing
      if (number == nMessage) return entry.handler(*this, wParam, lParam);
    }
  }
  return DefWindowProc(nMessage, wParam, lParam);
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
  if (m_endpoint.IsPublished()) {
    m_endpoint.SetTitle(strText);
  } else if (!strText.empty()) {
    Publish();
  }
}

std::string CWnd::GetWindowText() const {
  return m_pWidget ? m_pWidget->windowTitle().toStdString() : std::string();
}

}  // namespace ui
