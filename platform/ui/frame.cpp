#include "platform/ui/frame.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/window_widget.h"
#include "platform/ui/qt_support.h"

namespace ui {

namespace {

// The frame's client area: sizes reach the frame as its WM_SIZE.
class ClientArea : public QWidget {
 public:
  explicit ClientArea(CWnd* pFrame) : m_pFrame(pFrame) {}
  void Detach() { m_pFrame = nullptr; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (m_pFrame) m_pFrame->SendMessage(WM_SIZE, SIZE_RESTORED, MakeSizeParam(e->size().width(), e->size().height()));
  }

 private:
  CWnd* m_pFrame;
};

// The frame's own widget: only the client area forwards sizes.
class FrameWidget : public WindowWidget<QMainWindow> {
 public:
  explicit FrameWidget(CWnd* pOwner) : WindowWidget<QMainWindow>(pOwner) {}

 protected:
  void resizeEvent(QResizeEvent* e) override { QMainWindow::resizeEvent(e); }
};

QKeySequence KeyOf(const ACCEL& accel) {
  int key = 0;
  if (accel.key >= '0' && accel.key <= '9') {
    key = Qt::Key_0 + (accel.key - '0');
  } else if (accel.key >= 'A' && accel.key <= 'Z') {
    key = Qt::Key_A + (accel.key - 'A');
  } else if (accel.key >= VK_F1 && accel.key < VK_F1 + 24) {
    key = Qt::Key_F1 + (accel.key - VK_F1);
  } else if (accel.key == VK_BACK) {
    key = Qt::Key_Backspace;
  } else if (accel.key == VK_INSERT) {
    key = Qt::Key_Insert;
  } else if (accel.key == VK_DELETE) {
    key = Qt::Key_Delete;
  } else {
    return {};
  }
  Qt::KeyboardModifiers modifiers;
  if (accel.fVirt & FCONTROL) modifiers |= Qt::ControlModifier;
  if (accel.fVirt & FSHIFT) modifiers |= Qt::ShiftModifier;
  if (accel.fVirt & FALT) modifiers |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(key)));
}

}  // namespace

CFrameWnd::CFrameWnd() = default;

CFrameWnd::~CFrameWnd() {
  if (auto* pClient = dynamic_cast<ClientArea*>(m_pClient.data())) pClient->Detach();
}

void CFrameWnd::LoadFrameResources(std::uint32_t nIDResource) {
  auto* pMain = static_cast<QMainWindow*>(GetWidget());
  if (const MenuResource* menu = FindMenuResource(nIDResource)) {
    for (const MenuPopup& popup : *menu) {
      QMenu* pMenu = pMain->menuBar()->addMenu(QString::fromStdString(popup.strText));
      for (const MenuItem& item : popup.items) {
        if (item.nID == 0) {
          pMenu->addSeparator();
          continue;
        }
        QAction* pAction = pMenu->addAction(QString::fromStdString(item.strText));
        const std::uint32_t nID = item.nID;
        QObject::connect(pAction, &QAction::triggered, [this, nID] { PostMessage(WM_COMMAND, nID, 0); });
      }
    }
  }
  if (const AcceleratorResource* table = FindAcceleratorResource(nIDResource)) {
    for (const ACCEL& accel : *table) {
      const QKeySequence keys = KeyOf(accel);
      if (keys.isEmpty()) continue;
      auto* pAction = new QAction(pMain);
      pAction->setShortcut(keys);
      pAction->setShortcutContext(Qt::WindowShortcut);
      const std::uint32_t nID = accel.cmd;
      QObject::connect(pAction, &QAction::triggered, [this, nID] { PostMessage(WM_COMMAND, nID, 0); });
      pMain->addAction(pAction);
      m_accelerators.push_back(pAction);
    }
  }
  const QIcon icon = LoadIcon(nIDResource);
  if (!icon.isNull()) pMain->setWindowIcon(icon);
}

QMenuBar* CFrameWnd::GetMenuBar() const {
  auto* pMain = dynamic_cast<QMainWindow*>(GetWidget());
  return pMain ? pMain->menuBar() : nullptr;
}

std::unique_ptr<QWidget> CFrameWnd::CreateWidget() {
  auto pWidget = std::make_unique<FrameWidget>(this);
  auto* pClient = new ClientArea(this);
  pWidget->setCentralWidget(pClient);
  m_pClient = pClient;
  // A window loaded with a menu has its menu bar from the start, as the menu belongs to the
  // window it is created with; LoadFrameResources fills it. Qt's bar decodes an icon as it
  // is made, which the first window does while the font configuration still loads.
  if (m_nIDMenuResource != 0 && FindMenuResource(m_nIDMenuResource)) pWidget->menuBar();
  return pWidget;
}

bool CFrameWnd::EndModalLoops() {
  if (CDialog::RunningDialogs().empty() && !QApplication::activeModalWidget()) return false;
  // The library's own dialogs, and Qt's (the font and file dialogs, message boxes), each
  // cancelled.
  CDialog::EndAllDialogs();
  for (QWidget* pWidget : QApplication::topLevelWidgets()) {
    if (auto* pDialog = qobject_cast<QDialog*>(pWidget); pDialog && pDialog->isModal() && pDialog->isVisible())
      pDialog->reject();
  }
  return true;
}

}  // namespace ui
