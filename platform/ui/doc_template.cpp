/*
 * Opening goes through CSingleDocTemplate::OpenDocumentFile: it takes the existing document or
 * creates one, finds or makes its frame, fills the document and then runs the first update.
 * Template and document point at each other; AddDocument sets both links, and the document's
 * destructor clears them through RemoveDocument.
 */
#include "platform/ui/app.h"

// The document templates, the same on every platform: they make documents, frames and views
// through the class records and the window classes, which the backends implement.

#include "platform/ui/document.h"
#include "platform/ui/frame.h"
#include "platform/ui/resources.h"
#include "platform/ui/view.h"

namespace ui {

CDocTemplate::CDocTemplate(std::uint32_t nIDResource, const CRuntimeClass* pDocClass, const CRuntimeClass* pFrameClass,
                           const CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource), m_pDocClass(pDocClass), m_pFrameClass(pFrameClass), m_pViewClass(pViewClass) {}

CDocument* CDocTemplate::CreateNewDocument() {
  CObject* pObject = m_pDocClass ? m_pDocClass->CreateObject() : nullptr;
  // The cast gives null both for no object and for an object of another class; the delete below
  // frees the latter and does nothing for the former.
  auto* pDoc = dynamic_cast<CDocument*>(pObject);
  if (!pDoc) {
    delete pObject;
    return nullptr;
  }
  AddDocument(pDoc);
  return pDoc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* pDoc, CFrameWnd* pOther) {
  // No view is made here: the frame gets the view class and the document through this context
  // while LoadFrame runs.
  CCreateContext context;
  context.m_pCurrentFrame = pOther;
  context.m_pCurrentDoc = pDoc;
  context.m_pNewViewClass = m_pViewClass;
  context.m_pNewDocTemplate = this;
  CObject* pObject = m_pFrameClass ? m_pFrameClass->CreateObject() : nullptr;
  auto* pFrame = dynamic_cast<CFrameWnd*>(pObject);
  if (!pFrame) {
    delete pObject;
    return nullptr;
  }
  if (!pFrame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, &context)) {
    // A refused creation leaves no window, so the frame never deleted itself.
    delete pFrame;
    return nullptr;
  }
  return pFrame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, bool bMakeVisible) {
  pFrame->InitialUpdateFrame(pDoc, bMakeVisible);
}

void CDocTemplate::AddDocument(CDocument* pDoc) { pDoc->m_pDocTemplate = this; }

void CDocTemplate::RemoveDocument(CDocument* pDoc) { pDoc->m_pDocTemplate = nullptr; }

bool CDocTemplate::SaveAllModified() {
  // Stops at the first refusal; documents asked before it may already be saved.
  for (CDocument* pDoc : GetDocuments())
    if (!pDoc->SaveModified()) return false;
  return true;
}

void CDocTemplate::CloseAllDocuments(bool) {
  for (CDocument* pDoc : GetDocuments()) pDoc->OnCloseDocument();
}

void CDocTemplate::SetDefaultTitle(CDocument* pDoc) { pDoc->SetTitle("Untitled"); }

CSingleDocTemplate::~CSingleDocTemplate() {
  if (m_pOnlyDoc) {
    // Without this, the document's destructor would call RemoveDocument on a template that is
    // itself being destroyed.
    m_pOnlyDoc->m_pDocTemplate = nullptr;
    delete m_pOnlyDoc;
  }
}

void CSingleDocTemplate::AddDocument(CDocument* pDoc) {
  CDocTemplate::AddDocument(pDoc);
  m_pOnlyDoc = pDoc;
}

void CSingleDocTemplate::RemoveDocument(CDocument* pDoc) {
  CDocTemplate::RemoveDocument(pDoc);
  if (m_pOnlyDoc == pDoc) m_pOnlyDoc = nullptr;
}

std::vector<CDocument*> CSingleDocTemplate::GetDocuments() const {
  return m_pOnlyDoc ? std::vector<CDocument*>{m_pOnlyDoc} : std::vector<CDocument*>{};
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const char* pszPathName, bool bMakeVisible) {
  CDocument* pDoc = m_pOnlyDoc;
  CFrameWnd* pFrame = nullptr;
  bool bCreated = false;
  if (pDoc) {
    // The one document is reused: it may refuse to be replaced.
    if (!pDoc->SaveModified()) return nullptr;
    for (CView* pView : pDoc->GetViews()) {
      // The assignment is intended: the first view that has a parent frame supplies the frame to
      // reuse.
      if ((pFrame = pView->GetParentFrame())) break;
    }
  } else {
    pDoc = CreateNewDocument();
    if (!pDoc) {
      ShowMessageBox(IDP_FAILED_TO_CREATE_DOC);
      return nullptr;
    }
    bCreated = true;
  }
  if (!pFrame) {
    pFrame = CreateNewFrame(pDoc, nullptr);
    if (!pFrame) {
      ShowMessageBox(IDP_FAILED_TO_CREATE_DOC);
      // No frame exists that could take the document down, so it is deleted here; its destructor
      // also resets m_pOnlyDoc through RemoveDocument.
      if (bCreated) delete pDoc;
      return nullptr;
    }
  }
  if (!pszPathName) {
    SetDefaultTitle(pDoc);
    if (!pDoc->OnNewDocument()) {
      if (bCreated) pFrame->DestroyWindow();
      return nullptr;
    }
  } else {
    if (!pDoc->OnOpenDocument(pszPathName)) {
      if (bCreated) pFrame->DestroyWindow();
      return nullptr;
    }
    // Set after the open succeeded, so a failed open leaves the former path and adds nothing to
    // the recent files.
    pDoc->SetPathName(pszPathName);
  }
  // Done before the first update, so that code run by the views already finds the main window.
  if (bCreated && GetApp() && !GetApp()->m_pMainWnd) GetApp()->m_pMainWnd = pFrame;
  InitialUpdateFrame(pFrame, pDoc, bMakeVisible);
  return pDoc;
}

}  // namespace ui
