#include "platform/ui/app.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/kernel/paths.h"
#include "platform/kernel/profile.h"
#include "platform/kernel/save_file.h"
#include "platform/ui/document.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/font_config.h"
#include "platform/ui/frame.h"
#include "platform/ui/resources.h"
#include "platform/ui/view.h"

namespace ui {

namespace {

CWinApp* g_pApp = nullptr;

constexpr char kRecentSection[] = "Recent File List";

}  // namespace

bool IsHeadless() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

CWinApp* GetApp() { return g_pApp; }

int ShowMessageBox(const std::string& strText, std::uint32_t nType) {
  const std::string caption = g_pApp ? g_pApp->GetAppName() : std::string();
  const std::uint32_t nButtons = nType & 0x0F;
  if (IsHeadless() || !QApplication::instance()) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), strText.c_str());
    return nButtons == MB_YESNOCANCEL ? IDYES : IDOK;
  }
  QMessageBox box(nType & MB_ICONEXCLAMATION ? QMessageBox::Warning : QMessageBox::NoIcon,
                  QString::fromStdString(caption), QString::fromStdString(strText));
  if (nButtons == MB_YESNOCANCEL) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Yes);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  switch (box.exec()) {
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    case QMessageBox::Cancel:
      return IDCANCEL;
    default:
      return IDOK;
  }
}

int ShowMessageBox(std::uint32_t nIDPrompt, std::uint32_t nType) { return ShowMessageBox(LoadString(nIDPrompt), nType); }

CDocTemplate::CDocTemplate(std::uint32_t nIDResource, const CRuntimeClass* pDocClass, const CRuntimeClass* pFrameClass,
                           const CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource), m_pDocClass(pDocClass), m_pFrameClass(pFrameClass), m_pViewClass(pViewClass) {}

CDocument* CDocTemplate::CreateNewDocument() {
  CObject* pObject = m_pDocClass ? m_pDocClass->CreateObject() : nullptr;
  auto* pDoc = dynamic_cast<CDocument*>(pObject);
  if (!pDoc) {
    delete pObject;
    return nullptr;
  }
  AddDocument(pDoc);
  return pDoc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* pDoc, CFrameWnd* pOther) {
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
    pDoc->SetPathName(pszPathName);
  }
  if (bCreated && GetApp() && !GetApp()->m_pMainWnd) GetApp()->m_pMainWnd = pFrame;
  InitialUpdateFrame(pFrame, pDoc, bMakeVisible);
  return pDoc;
}

CWinApp::CWinApp(const char* pszAppName) {
  if (pszAppName) m_strAppName = pszAppName;
  g_pApp = this;
}

CWinApp::~CWinApp() {
  if (g_pApp == this) g_pApp = nullptr;
}

const CommandMap& CWinApp::ThisCommandMap() {
  static const CommandMap map{&CCmdTarget::ThisCommandMap(), {MapCommand(ID_APP_EXIT, &CWinApp::OnAppExit)}};
  return map;
}

const CommandMap* CWinApp::GetCommandMap() const { return &ThisCommandMap(); }

bool CWinApp::InitInstance() { return true; }

std::string CWinApp::GetAppName() const { return m_strAppName.empty() ? LoadString(AFX_IDS_APP_TITLE) : m_strAppName; }

int CWinApp::Run() {
  QApplication::exec();
  return ExitInstance();
}

int CWinApp::ExitInstance() {
  if (m_nMaxMRU == 0) return 0;
  // Written by the kernel's save rule; a failure leaves the old list.
  std::string text = "[" + std::string(kRecentSection) + "]\n";
  for (std::size_t i = 0; i < m_recentFiles.size(); ++i) text += "File" + std::to_string(i + 1) + "=" + m_recentFiles[i] + "\n";
  kernel::SaveFile file;
  if (kernel::EnsureFolder(kernel::ConfigFolder(), 0700) && file.Open(ProfilePath()) && file.Write(text)) {
    file.Commit();
  }
  return 0;
}

std::string CWinApp::ProfilePath() const {
  const std::string name = QCoreApplication::applicationName().toStdString();
  return kernel::JoinPath(kernel::ConfigFolder(), (name.empty() ? std::string("application") : name) + ".ini");
}

void CWinApp::AddDocTemplate(CDocTemplate* pTemplate) { m_templates.emplace_back(pTemplate); }

CDocTemplate* CWinApp::GetFirstDocTemplate() const { return m_templates.empty() ? nullptr : m_templates.front().get(); }

void CWinApp::LoadStdProfileSettings(unsigned nMaxMRU) {
  m_nMaxMRU = nMaxMRU;
  m_recentFiles.clear();
  const kernel::ProfileText profile = kernel::ReadProfileFile(ProfilePath());
  for (unsigned i = 1; i <= m_nMaxMRU; ++i) {
    const std::optional<std::string> path =
        kernel::FindProfileString(profile, kRecentSection, "File" + std::to_string(i));
    if (path && !path->empty()) m_recentFiles.push_back(*path);
  }
}

void CWinApp::AddToRecentFileList(const std::string& strPathName) {
  if (m_nMaxMRU == 0 || strPathName.empty()) return;
  m_recentFiles.erase(std::remove(m_recentFiles.begin(), m_recentFiles.end(), strPathName), m_recentFiles.end());
  m_recentFiles.insert(m_recentFiles.begin(), strPathName);
  if (m_recentFiles.size() > m_nMaxMRU) m_recentFiles.resize(m_nMaxMRU);
}

CDocument* CWinApp::OpenDocumentFile(const char* pszPathName) {
  CDocTemplate* pTemplate = GetFirstDocTemplate();
  return pTemplate ? pTemplate->OpenDocumentFile(pszPathName) : nullptr;
}

void CWinApp::CloseAllDocuments(bool bEndSession) {
  for (auto& pTemplate : m_templates) pTemplate->CloseAllDocuments(bEndSession);
}

std::string CWinApp::AskOpenPath() {
  if (IsHeadless()) return {};
  CFileDialog dialog(true, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kAllFilesFilter,
                     m_pMainWnd ? m_pMainWnd->GetWidget() : nullptr);
  return dialog.DoModal() == IDOK ? dialog.GetPathName() : std::string();
}

void CWinApp::OnFileNew() {
  if (CDocTemplate* pTemplate = GetFirstDocTemplate()) pTemplate->OpenDocumentFile(nullptr);
}

void CWinApp::OnFileOpen() {
  const std::string path = AskOpenPath();
  if (!path.empty()) OpenDocumentFile(path.c_str());
}

// There is no printer to set up on this platform.
void CWinApp::OnFilePrintSetup() {}

void CWinApp::OnAppExit() {
  if (m_pMainWnd) m_pMainWnd->SendMessage(WM_CLOSE);
}

int RunApplication(int argc, char** argv) {
  // The first window waits for it (CWnd::CreateEx); until then it loads beside Qt's start.
  StartFontConfigurationLoad();
  // A test that runs an application object in its own process may have made Qt's already.
  std::optional<QApplication> app;
  if (!QCoreApplication::instance()) app.emplace(argc, argv);
  // The loop ends when the main window is destroyed, not when Qt sees no window shown.
  QApplication::setQuitOnLastWindowClosed(false);
  if (IsHeadless()) {
    // The offscreen platform reports each window whose size hints it cannot pass on; nobody
    // could act on that, and standard error carries the log there.
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
      if (message.contains(QLatin1String("propagateSizeHints"))) return;
      if (previous) previous(type, context, message);
    });
  }
  CWinApp* pApp = GetApp();
  const bool bInitialized = pApp && pApp->InitInstance();
  // A start-up that made no window has not waited for the load.
  AwaitFontConfigurationLoad();
  if (!pApp) return 1;
  if (!bInitialized) return 255;
  if (!pApp->m_pMainWnd) {
    // Nothing to run: the start-up failed, and the exit code says so.
    pApp->ExitInstance();
    return 1;
  }
  return pApp->Run();
}

}  // namespace ui
