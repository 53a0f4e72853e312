/*
 * Ties a view to its document and frame: creation joins the document, destruction of the window
 * gives up the frame's active place, and the destructor leaves the document. Window messages reach
 * these handlers through the message map, which falls back to CWnd's. An update only invalidates;
 * drawing follows when a paint message leads to OnDraw.
 */
#include "platform/ui/view.h"


#include "platform/ui/dc.h"
#include "platform/ui/document.h"
#include "platform/ui/frame.h"

namespace ui {

CView::CView() = default;

CView::~CView() {
  if (m_pDocument) m_pDocument->RemoveView(this);
}

const MessageMap& CView::ThisMessageMap() {
  static const MessageMap map{&CWnd::ThisMessageMap(),
                              {MapCreate(&CView::OnCreate), MapDestroy(&CView::OnDestroy), MapPaint(&CView::OnPaint),
                               MapSetFocus(&CView::OnSetFocus)}};
  return map;
}

const MessageMap* CView::GetMessageMap() const { return &ThisMessageMap(); }

CFrameWnd* CView::GetParentFrame() const {
  for (CWnd* p = GetParent(); p; p = p->GetParent()) {
    if (auto* pFrame = dynamic_cast<CFrameWnd*>(p)) return pFrame;
  }
  return nullptr;
}

int CView::OnCreate(CREATESTRUCT* pcs) {
  // The cast is unchecked, so creation parameters must be null or point to a CCreateContext.
  auto* pContext = static_cast<CCreateContext*>(pcs ? pcs->lpCreateParams : nullptr);
  if (pContext && pContext->m_pCurrentDoc) pContext->m_pCurrentDoc->AddView(this);
  return 0;
}

void CView::OnDestroy() {
  // Another view may be the active one by now, and it is left in place.
  if (CFrameWnd* pFrame = GetParentFrame(); pFrame && pFrame->GetActiveView() == this)
    pFrame->SetActiveView(nullptr, false);
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(true); }

void CView::OnPaint() {
  CPaintDC dc(this);
  OnDraw(&dc);
}

void CView::OnSetFocus(CWnd*) {}

// Nothing may touch the view after this.
void CView::PostNcDestroy() { delete this; }

bool CView::OnCmdMsg(std::uint32_t nID, std::uint32_t nCode) {
  if (CWnd::OnCmdMsg(nID, nCode)) return true;
  return m_pDocument && m_pDocument->OnCmdMsg(nID, nCode);
}

}  // namespace ui
