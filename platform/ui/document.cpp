/*
 * Holds a document's names, modified flag and list of views, and carries out saving and closing.
 * The Save commands and the question in SaveModified all end in DoSave, which settles the path,
 * calls OnSaveDocument and then adopts the path. A document and its views point at each other, so
 * AddView, RemoveView and the destructor change both ends. OnCloseDocument may delete the object.
 */
#include "platform/ui/document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/ui/app.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/view.h"

namespace ui {

namespace {

// Whether Save may write to the path without asking: it names a file that exists and is not
// read-only, that is, has a write permission bit and may be written by this process.
bool IsWritableFile(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // Both tests are needed: for root, access succeeds on a file of mode 0444, which the permission
  // bits rule out, while another user's file of mode 0644 passes the bits and fails access.
  return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

CDocument::CDocument() = default;

CDocument::~CDocument() {
  // The views may live on, and must not reach a deleted document.
  for (CView* pView : m_views) pView->m_pDocument = nullptr;
  if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
}

const CommandMap& CDocument::ThisCommandMap() {
  static const CommandMap map{&CCmdTarget::ThisCommandMap(),
                              {MapCommand(ID_FILE_SAVE, &CDocument::OnFileSave),
                               MapCommand(ID_FILE_SAVE_AS, &CDocument::OnFileSaveAs)}};
  return map;
}

const CommandMap* CDocument::GetCommandMap() const { return &ThisCommandMap(); }

void CDocument::SetTitle(const std::string& strTitle) {
  m_strTitle = strTitle;
  for (CView* pView : m_views) {
    if (CFrameWnd* pFrame = pView->GetParentFrame()) pFrame->OnUpdateFrameTitle(m_strTitle);
  }
}

void CDocument::SetPathName(const std::string& strPathName, bool bAddToMRU) {
  m_strPathName = strPathName;
  // For "/logs/a.txt" the title becomes "a.txt".
  SetTitle(std::filesystem::path(strPathName).filename().string());
  if (bAddToMRU && GetApp()) GetApp()->AddToRecentFileList(strPathName);
}

void CDocument::AddView(CView* pView) {
  if (std::find(m_views.begin(), m_views.end(), pView) != m_views.end()) return;
  m_views.push_back(pView);
  pView->m_pDocument = this;
}

void CDocument::RemoveView(CView* pView) {
  m_views.erase(std::remove(m_views.begin(), m_views.end(), pView), m_views.end());
  // A view that meanwhile belongs to another document keeps that link.
  if (pView->m_pDocument == this) pView->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CView* pSender, LPARAM lHint, CObject* pHint) {
  // A copy: an update may add or remove views.
  const auto views = m_views;
  // The live list is searched before each call because an earlier update may have removed, or even
  // deleted, this view; views added meanwhile are not visited.
  for (CView* pView : views) {
    if (pView != pSender && std::find(m_views.begin(), m_views.end(), pView) != m_views.end())
      pView->OnUpdate(pSender, lHint, pHint);
  }
}

bool CDocument::OnNewDocument() {
  DeleteContents();
  m_strPathName.clear();
  SetModifiedFlag(false);
  return true;
}

// The path is not stored here; the caller sets it once the open has succeeded.
bool CDocument::OnOpenDocument(const std::string&) {
  DeleteContents();
  SetModifiedFlag(false);
  return true;
}

bool CDocument::OnSaveDocument(const std::string&) {
  SetModifiedFlag(false);
  return true;
}

void CDocument::OnCloseDocument() {
  const bool bAutoDelete = m_bAutoDelete;
  // The frames must not delete the document while they go.
  m_bAutoDelete = false;
  // Collected before anything is destroyed, since frames take their views with them and m_views
  // changes. A frame with several views is listed once, so it is not destroyed twice.
  std::vector<CFrameWnd*> frames;
  for (CView* pView : m_views) {
    CFrameWnd* pFrame = pView->GetParentFrame();
    if (pFrame && std::find(frames.begin(), frames.end(), pFrame) == frames.end()) frames.push_back(pFrame);
  }
  for (CFrameWnd* pFrame : frames) pFrame->DestroyWindow();
  m_bAutoDelete = bAutoDelete;
  DeleteContents();
  // Must stay the last statement: no member may be used afterwards, and callers must not touch the
  // document again.
  if (m_bAutoDelete) delete this;
}

void CDocument::DeleteContents() {}

bool CDocument::CanCloseFrame(CFrameWnd*) { return SaveModified(); }

bool CDocument::SaveModified() {
  if (!IsModified()) return true;
  const std::string name = m_strPathName.empty() ? m_strTitle : m_strPathName;
  switch (ShowMessageBox("Save changes to " + name + "?", MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDCANCEL:
      return false;
    case IDYES:
      // An empty path makes DoSave ask for one; cancelling that dialog returns false and so stops
      // the caller just as Cancel does here.
      return DoSave(m_strPathName);
    default:
      return true;
  }
}

std::string CDocument::AskSavePath(const std::string& strSuggested) {
  const CWnd* pMain = GetApp() ? GetApp()->m_pMainWnd : nullptr;
  CFileDialog dialog(false, nullptr, strSuggested.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST,
                     kAllFilesFilter, pMain ? pMain->GetWidget() : nullptr);
  // DoSave takes the empty string as a cancelled dialog.
  return dialog.DoModal() == IDOK ? dialog.GetPathName() : std::string();
}

bool CDocument::DoSave(const std::string& strPathName, bool bReplace) {
  std::string path = strPathName;
  if (path.empty()) {
    path = AskSavePath(m_strPathName.empty() ? ProposedFileName(m_strTitle) : m_strPathName);
    if (path.empty()) return false;
  }
  // Nothing is removed after a failure: a save replaces the file only once all of it is
  // written, so whatever is at the path was there before.
  if (!OnSaveDocument(path)) return false;
  // With bReplace false the file is written but the document keeps its path, title and place in
  // the recent files.
  if (bReplace) SetPathName(path);
  return true;
}

// The empty string makes DoSave ask. For a read-only file it still proposes the current path,
// because m_strPathName is unchanged.
void CDocument::OnFileSave() { DoSave(IsWritableFile(m_strPathName) ? m_strPathName : std::string()); }

void CDocument::OnFileSaveAs() { DoSave({}); }

}  // namespace ui
