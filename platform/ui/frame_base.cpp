/*
 * Carries a frame from creation to its end. CreateEx leads to OnCreate, which builds the view the
 * context names, and the first frame made becomes the main window. InitialUpdateFrame then picks
 * an active view if there is none, updates the views and shows the frame. Commands, focus, layout
 * and the question whether the frame may close all go through m_pActiveView, which may be null.
 * Closing ends in OnDestroy, which drops that pointer and, for the main window, posts the quit
 * message; PostNcDestroy then deletes the object.
 */
#include "platform/ui/frame.h"

// The frame's platform-neutral part: creation from a resource, the view in the client area,
// command routing and the close flow. The backends (frame.cpp, frame_win32.cpp) make the
// window, its menu, accelerators and icon, and end the modal loops a close interrupts.

#include "platform/ui/app.h"
#include "platform/ui/document.h"
#include "platform/ui/resources.h"
#include "platform/ui/view.h"

namespace ui {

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
  // Set only while CreateEx runs, because CreateWidget in frame.cpp reads it to decide whether the
  // window starts with a menu bar. Create leaves it at 0.
  m_nIDMenuResource = nIDResource;
  const bool bCreated = CreateEx(m_strTitle, style, pContext);
  m_nIDMenuResource = 0;
  if (!bCreated) return false;
  LoadFrameResources(nIDResource);
  if (!GetMainWindow()) SetMainWindow(this);
  return true;
}

bool CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
  // One missing dimension replaces both: 300 by 0 becomes 640 by 400.
  if (cs.cx <= 0 || cs.cy <= 0) {
    cs.cx = 640;
    cs.cy = 400;
  }
  return CWnd::PreCreateWindow(cs);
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
  // A class that makes something other than a view fails the cast. The object still belongs to
  // this method, which deletes it; the null returned makes OnCreate answer -1, and that refuses
  // the whole frame.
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
  // A view already active is kept. The focus waits until the frame has been shown below.
  if (!m_pActiveView && pFirst) SetActiveView(pFirst, false);
  if (pDoc) {
    // Iterates over a copy, so a view added to the document during an update does not invalidate
    // the loop.
    const auto views = pDoc->GetViews();
    for (CView* pView : views)
      if (pView->GetParentFrame() == this) pView->OnInitialUpdate();
  }
  OnUpdateFrameTitle(pDoc ? pDoc->GetTitle() : std::string());
  RecalcLayout();
  if (bMakeVisible) {
    // Handles what clients sent while the frame was being made. After false this object may
    // already be deleted, so no member may be touched.
    if (!ServeWaitingRequests()) return;  // a request destroyed the window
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
  // When the posted close arrives and no dialog is left, EndModalLoops returns false and the close
  // goes on.
  if (EndModalLoops()) {
    // The close waits for the dialogs, whose loops are on the stack below this handler.
    PostMessage(WM_CLOSE);
    return;
  }
  CDocument* pDoc = GetActiveDocument();
  if (pDoc && !pDoc->CanCloseFrame(this)) return;
  if (pDoc) {
    // This destroys the document's frames, so nothing of this one may be used afterwards.
    pDoc->OnCloseDocument();
    return;
  }
  DestroyWindow();
}

void CFrameWnd::OnDestroy() {
  // Cleared first, so that a late size, focus or command message finds no view instead of one that
  // is going away.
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
  // Sizes can arrive before a view is active and after OnDestroy has cleared it.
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
    // m_strTitle itself stays unchanged, so repeated calls replace the name and do not pile names
    // up: "Untitled" with "Frame Title" gives "Untitled - Frame Title" each time.
    SetWindowText(strDocumentName + " - " + m_strTitle);
  } else {
    SetWindowText(m_strTitle);
  }
}

}  // namespace ui
