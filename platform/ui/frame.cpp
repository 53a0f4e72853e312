#include "platform/ui/frame.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/document.h"
#include "platform/ui/resources.h"
#include "platform/ui/view.h"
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

const MessageMap& CFrameWnd::ThisMessageMap() {
  static const MessageMap map{&CWnd::ThisMessageMap(),
                              {MapCreate(&CFrameWnd::OnCreate), MapClose(&CFrameWnd::OnClose),
                               MapDestroy(&CFrameWnd::OnDestroy), MapSysCommand(&CFrameWnd::OnSysCommand),
                               MapSize(&CFrameWnd::OnSize), MapSetFocus(&CFrameWnd::OnSetFocus)}};
  return map;
}

const MessageMap* CFrameWnd::GetMessageMap() const { return &ThisMessageMap(); }

bool CFrameWnd::Create(const std::string& strTitle, std::uint32_t style, CCreateContext* pContext) {
  m_strTitle = strTitle;
  if (!CreateEx(strTitle, style, pContext)) return false;
  if (!GetMainWindow()) SetMainWindow(this);
  return true;
}

bool CFrameWnd::LoadFrame(std::uint32_t nIDResource, std::uint32_t style, CCreateContext* pContext) {
  m_strTitle = LoadString(nIDResource);
  m_nIDMenuResource = nIDResource;
  const bool bCreated = CreateEx(m_strTitle, style, pContext);
  m_nIDMenuResource = 0;
  if (!bCreated) return false;
  LoadMenuAndAccelerators(nIDResource);
  const QIcon icon = LoadIcon(nIDResource);
  if (!icon.isNull()) GetWidget()->setWindowIcon(icon);
  if (!GetMainWindow()) SetMainWindow(this);
  return true;
}

void CFrameWnd::LoadMenuAndAccelerators(std::uint32_t nIDResource) {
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
}

QMenuBar* CFrameWnd::GetMenuBar() const {
  auto* pMain = dynamic_cast<QMainWindow*>(GetWidget());
  return pMain ? pMain->menuBar() : nullptr;
}

bool CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
  if (cs.cx <= 0 || cs.cy <= 0) {
    cs.cx = 640;
    cs.cy = 400;
  }
  return CWnd::PreCreateWindow(cs);
}

std::unique_ptr<QWidget> CFrameWnd::CreateWidget() {
  auto pWidget = std::make_unique<FrameWidget>(this);
  auto* pClient = new ClientArea(this);
  pWidget->setCentralWidget(pClient);
  m_pClient = pClient;
  // A window loaded with a menu has its menu bar from the start, as the menu belongs to the
  // window it is created with; LoadMenuAndAccelerators fills it. Qt's bar decodes an icon as it
  // is made, which the first window does while the font configuration still loads.
  if (m_nIDMenuResource != 0 && FindMenuResource(m_nIDMenuResource)) pWidget->menuBar();
  return pWidget;
}

void CFrameWnd::PostNcDestroy() { delete this; }

int CFrameWnd::OnCreate(CREATESTRUCT* pcs) {
  auto* pContext = static_cast<CCreateContext*>(pcs ? pcs->lpCreateParams : nullptr);
  if (pContext && !OnCreateClient(pcs, pContext)) return -1;
  return 0;
}

bool CFrameWnd::OnCreateClient(CREATESTRUCT*, CCreateContext* pContext) {
  if (!pContext->m_pNewViewClass) return true;
  return CreateView(pContext, IDW_PANE_FIRST) != nullptr;
}

CView* CFrameWnd::CreateView(CCreateContext* pContext, std::uint32_t nID) {
  CObject* pObject = pContext->m_pNewViewClass->CreateObject();
  auto* pView = dynamic_cast<CView*>(pObject);
  if (!pView) {
    delete pObject;
    return nullptr;
  }
  CRect rect;
  GetClientRect(&rect);
  if (!pView->Create({}, WS_VISIBLE | WS_BORDER, rect, this, nID, pContext)) {
    delete pView;
    return nullptr;
  }
  return pView;
}

void CFrameWnd::SetActiveView(CView* pView, bool bNotify) {
  m_pActiveView = pView;
  if (pView && bNotify) pView->SetFocus();
}

CDocument* CFrameWnd::GetActiveDocument() const { return m_pActiveView ? m_pActiveView->GetDocument() : nullptr; }

void CFrameWnd::InitialUpdateFrame(CDocument* pDoc, bool bMakeVisible) {
  CView* pFirst = nullptr;
  if (pDoc) {
    for (CView* pView : pDoc->GetViews()) {
      if (pView->GetParentFrame() != this) continue;
      if (!pFirst) pFirst = pView;
    }
  }
  if (!m_pActiveView && pFirst) SetActiveView(pFirst, false);
  if (pDoc) {
    const auto views = pDoc->GetViews();
    for (CView* pView : views)
      if (pView->GetParentFrame() == this) pView->OnInitialUpdate();
  }
  OnUpdateFrameTitle(pDoc ? pDoc->GetTitle() : std::string());
  RecalcLayout();
  if (bMakeVisible) {
    ShowWindow(true);
    if (m_pActiveView) m_pActiveView->SetFocus();
  }
}

bool CFrameWnd::OnCmdMsg(std::uint32_t nID, std::uint32_t nCode) {
  if (m_pActiveView && m_pActiveView->OnCmdMsg(nID, nCode)) return true;
  if (CWnd::OnCmdMsg(nID, nCode)) return true;
  CWinApp* pApp = GetApp();
  return pApp && pApp->OnCmdMsg(nID, nCode);
}

void CFrameWnd::OnClose() {
  if (!CDialog::RunningDialogs().empty() || QApplication::activeModalWidget()) {
    // The close waits for the dialogs, whose loops are on the stack below this handler: the
    // library's own, and Qt's (the font and file dialogs, message boxes), each cancelled.
    CDialog::EndAllDialogs();
    for (QWidget* pWidget : QApplication::topLevelWidgets()) {
      if (auto* pDialog = qobject_cast<QDialog*>(pWidget); pDialog && pDialog->isModal() && pDialog->isVisible())
        pDialog->reject();
    }
    PostMessage(WM_CLOSE);
    return;
  }
  CDocument* pDoc = GetActiveDocument();
  if (pDoc && !pDoc->CanCloseFrame(this)) return;
  if (pDoc) {
    pDoc->OnCloseDocument();
    return;
  }
  DestroyWindow();
}

void CFrameWnd::OnDestroy() {
  m_pActiveView = nullptr;
  if (GetMainWindow() == this) {
    SetMainWindow(nullptr);
    if (CWinApp* pApp = GetApp(); pApp && pApp->m_pMainWnd == this) pApp->m_pMainWnd = nullptr;
    PostQuitMessage(0);
  }
}

void CFrameWnd::OnSysCommand(std::uint32_t nID, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, nID, lParam); }

void CFrameWnd::OnSize(std::uint32_t, int, int) { RecalcLayout(); }

void CFrameWnd::RecalcLayout() {
  if (!m_pActiveView) return;
  CRect rect;
  GetClientRect(&rect);
  m_pActiveView->MoveWindow(rect);
}

void CFrameWnd::OnSetFocus(CWnd*) {
  if (m_pActiveView) m_pActiveView->SetFocus();
}

void CFrameWnd::OnUpdateFrameTitle(const std::string& strDocumentName) {
  if ((GetStyle() & FWS_ADDTOTITLE) && !strDocumentName.empty()) {
    SetWindowText(strDocumentName + " - " + m_strTitle);
  } else {
    SetWindowText(m_strTitle);
  }
}

}  // namespace ui
