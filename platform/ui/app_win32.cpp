/*
 * Runs the application on the Win32 message loop, shows its message boxes and derives the program
 * name from the module path. RunApplication calls InitInstance and hands over to RunInitialized,
 * which enters Run.
 */
#include "platform/ui/app.h"

#include "platform/ui/app_backend.h"
#include "platform/ui/resources.h"
#include "platform/ui/win32_native.h"

namespace ui {

// Every window of this platform is on a desktop.
bool IsHeadless() { return false; }

int ShowMessageBox(const std::string& strText, std::uint32_t nType) {
  const std::string caption = GetApp() ? GetApp()->GetAppName() : std::string();
  const std::uint32_t nButtons = nType & 0x0F;
  HWND hOwner = WindowHandle(GetApp() ? GetApp()->m_pMainWnd : nullptr);
  // Buttons other than yes/no/cancel become a single OK, and only icon bits within
  // MB_ICONEXCLAMATION pass: MB_YESNO with MB_ICONINFORMATION shows OK and no icon.
  const UINT uType = (nButtons == MB_YESNOCANCEL ? MB_YESNOCANCEL : MB_OK) | (nType & MB_ICONEXCLAMATION);
  const NativeModalLoop loop;
  return ::MessageBoxA(hOwner, strText.c_str(), caption.c_str(), uType);
}

int CWinApp::Run() {
  int nExitCode = 0;
  while (PumpOneMessage(&nExitCode)) {
  }
  const int nExit = ExitInstance();
  // A nonzero code from the loop wins over ExitInstance's.
  return nExitCode != 0 ? nExitCode : nExit;
}

std::string ProgramName() {
  char module[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, module, sizeof module);
  std::string name = module;
  // Without a separator npos + 1 is 0 and the whole name stays. Only the last dot cuts:
  // C:\tools\a.b.exe gives a.b.
  name = name.substr(name.find_last_of("\\/") + 1);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return name;
}

int RunApplication(int argc, char** argv) {
  (void)argc;
  (void)argv;
  CWinApp* pApp = GetApp();
  const bool bInitialized = pApp && pApp->InitInstance();
  // The system keeps the whole code: -1, where Linux keeps its low byte, 255.
  return RunInitialized(pApp, bInitialized, -1);
}

}  // namespace ui
