/*
 * Keeps one process-wide application pointer and the program's settings file, and turns file
 * commands into calls on document templates. The recent-file list is read by
 * LoadStdProfileSettings, reordered in memory by AddToRecentFileList and written back by
 * ExitInstance; m_nMaxMRU bounds it, and zero switches it off. New and open requests go to the
 * first template, while closing goes to all of them. A backend calls InitInstance and passes the
 * outcome to RunInitialized, which picks the exit code or enters Run.
 */
#include "platform/ui/app.h"

// The application object's platform-neutral part: its templates, the recent-file list, the
// standard commands and the end of the start-up. The backends (app.cpp, app_win32.cpp) add the
// message loop, the message box and what the platform tells of the program.

#include <algorithm>
#include <optional>

#include "platform/kernel/paths.h"
#include "platform/kernel/profile.h"
#include "platform/kernel/save_file.h"
#include "platform/ui/app_backend.h"
#include "platform/ui/document.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/resources.h"

namespace ui {

namespace {

// The constructor sets it and the destructor clears it, so it is null before the application
// object exists and after it is gone.
CWinApp* g_pApp = nullptr;

constexpr char kRecentSection[] = "Recent File List";

}  // namespace

CWinApp* GetApp() { return g_pApp; }

int ShowMessageBox(std::uint32_t nIDPrompt, std::uint32_t nType) { return ShowMessageBox(LoadString(nIDPrompt), nType); }

CWinApp::CWinApp(const char* pszAppName) {
  if (pszAppName) m_strAppName = pszAppName;
  g_pApp = this;
}

CWinApp::~CWinApp() {
  // An object constructed later has taken the pointer over; destroying the earlier one must not
  // clear it.
  if (g_pApp == this) g_pApp = nullptr;
}

const CommandMap& CWinApp::ThisCommandMap() {
  // Built on first use and linked to the base class's map. OnFileNew, OnFileOpen and
  // OnFilePrintSetup have no entry here, so this map alone routes no command to them.
  static const CommandMap map{&CCmdTarget::ThisCommandMap(), {MapCommand(ID_APP_EXIT, &CWinApp::OnAppExit)}};
  return map;
}

const CommandMap* CWinApp::GetCommandMap() const { return &ThisCommandMap(); }

bool CWinApp::InitInstance() { return true; }

std::string CWinApp::GetAppName() const { return m_strAppName.empty() ? LoadString(AFX_IDS_APP_TITLE) : m_strAppName; }

int CWinApp::ExitInstance() {
  // With a limit of zero the list is not in use, and the settings file is left untouched.
  if (m_nMaxMRU == 0) return 0;
  // Written by the kernel's save rule; a failure leaves the old list.
  std::string text = "[" + std::string(kRecentSection) + "]\n";
  // Numbers start at 1, as LoadStdProfileSettings expects: the paths a and b become File1=a and
  // File2=b.
  for (std::size_t i = 0; i < m_recentFiles.size(); ++i) text += "File" + std::to_string(i + 1) + "=" + m_recentFiles[i] + "\n";
  kernel::SaveFile file;
  // The order matters: the folder must exist before the file can be opened in it, and Commit is
  // reached only after the whole text was written.
  if (kernel::EnsureFolder(kernel::ConfigFolder(), 0700) && file.Open(ProfilePath()) && file.Write(text)) {
    file.Commit();
  }
  return 0;
}

std::string CWinApp::ProfilePath() const {
  // A program named viewer gets viewer.ini; an unknown name gives application.ini.
  const std::string name = ProgramName();
  return kernel::JoinPath(kernel::ConfigFolder(), (name.empty() ? std::string("application") : name) + ".ini");
}

// The list owns the template from here on; the caller must not delete it.
void CWinApp::AddDocTemplate(CDocTemplate* pTemplate) { m_templates.emplace_back(pTemplate); }

CDocTemplate* CWinApp::GetFirstDocTemplate() const { return m_templates.empty() ? nullptr : m_templates.front().get(); }

void CWinApp::LoadStdProfileSettings(unsigned nMaxMRU) {
  m_nMaxMRU = nMaxMRU;
  m_recentFiles.clear();
  const kernel::ProfileText profile = kernel::ReadProfileFile(ProfilePath());
  // A missing or empty entry is skipped and later ones move up: with only File1 and File3 present
  // the list has two paths, which the next save numbers File1 and File2.
  for (unsigned i = 1; i <= m_nMaxMRU; ++i) {
    const std::optional<std::string> path =
        kernel::FindProfileString(profile, kRecentSection, "File" + std::to_string(i));
    if (path && !path->empty()) m_recentFiles.push_back(*path);
  }
}

void CWinApp::AddToRecentFileList(const std::string& strPathName) {
  if (m_nMaxMRU == 0 || strPathName.empty()) return;
  // Removing an equal path first keeps each path in the list once. With a limit of 3 and the list
  // a, b, c, adding c gives c, a, b, while adding d gives d, a, b and drops c. Paths are compared
  // as exact strings.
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
  // An empty path also stands for a cancelled dialog, so OnFileOpen does nothing in either case.
  if (IsHeadless()) return {};
  CFileDialog dialog(true, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kAllFilesFilter,
                     m_pMainWnd ? m_pMainWnd->GetWidget() : nullptr);
  return dialog.DoModal() == IDOK ? dialog.GetPathName() : std::string();
}

void CWinApp::OnFileNew() {
  // A null path asks the template for a new document instead of a stored one.
  if (CDocTemplate* pTemplate = GetFirstDocTemplate()) pTemplate->OpenDocumentFile(nullptr);
}

void CWinApp::OnFileOpen() {
  const std::string path = AskOpenPath();
  if (!path.empty()) OpenDocumentFile(path.c_str());
}

// There is no printer to set up on this platform.
void CWinApp::OnFilePrintSetup() {}

void CWinApp::OnAppExit() {
  // The request goes through the main window's own close handling instead of ending the message
  // loop directly.
  if (m_pMainWnd) m_pMainWnd->SendMessage(WM_CLOSE);
}

int RunInitialized(CWinApp* pApp, bool bInitialized, int nInitFailed) {
  if (!pApp) return 1;
  // ExitInstance is not called on this path, so the recent-file list is not saved. The branch
  // below calls it itself, because Run is not entered there.
  if (!bInitialized) return nInitFailed;
  if (!pApp->m_pMainWnd) {
    // Nothing to run: the start-up failed, and the exit code says so.
    pApp->ExitInstance();
    return 1;
  }
  return pApp->Run();
}

}  // namespace ui
