#include "app/my_app.h"

#include <cstdio>

#include "app/resource.h"
#include "app/stop_signals.h"
#include "channel/main_frame.h"
#include "channel/names.h"
#include "log/log_doc.h"
#include "log/log_path.h"
#include "log/log_view.h"
#include "engine/log_event.h"
#include "platform/ipx/settings.h"
#include "platform/kernel/profile.h"
#include "platform/kernel/session.h"
#include "platform/ui/loop.h"
#include "platform/ui/resources.h"
#include "platform/user/window.h"

namespace {

// No client could reach an agent without its session folder, and no second agent would see it.
void ReportUnusableSessionFolder() {
  std::fprintf(stderr,
               "orsap-server: the session folder %s cannot be used; it must be a folder of this user that "
               "nobody else may enter.\n",
               kernel::SessionFolderPath().c_str());
}

}  // namespace

CAboutBox::CAboutBox() : CDialog(IDD_ABOUTBOX) {}

CMyApp::CMyApp() = default;

const ui::CommandMap* CMyApp::GetCommandMap() const {
  static const ui::CommandMap map{&CWinApp::ThisCommandMap(),
                                  {ui::MapCommand<CMyApp>(ui::ID_APP_ABOUT, &CMyApp::OnAppAbout),
                                   ui::MapCommand<CMyApp>(ui::ID_FILE_NEW, &CMyApp::OnFileNew),
                                   ui::MapCommand<CMyApp>(ui::ID_FILE_OPEN, &CMyApp::OnFileOpen),
                                   ui::MapCommand<CMyApp>(ui::ID_FILE_PRINT_SETUP, &CMyApp::OnFilePrintSetup)}};
  return &map;
}

bool CMyApp::InitInstance() {
  AddAppResources();
  CTraceApp::InitInstance();

  if (!kernel::SessionFolder()) {
    ReportUnusableSessionFolder();
    return true;
  }
  if (g_nServerMessage == 0) {
    // Without its message the agent could serve nobody; a session folder it cannot use is the
    // usual cause, and then no other agent can run in it either.
    std::fputs("orsap-server: the request message could not be registered, so no client could reach this agent.\n",
               stderr);
    return true;
  }
  // The claim is atomic, so that of two agents started at once exactly one runs; a window of
  // this title from any other program still counts as a running instance.
  if (!m_instanceLock.TryAcquire("orsap-server") || user::FindWindow(channel::kServerTitle)) {
    std::fputs("orsap-server: another agent already runs in this session, so this one ends.\n", stderr);
    return false;
  }
  // ipx.ini is read when the engine starts; what of it cannot be used is named on standard
  // error now, and in the log at that start.
  if (ipx::Settings settings; ipx::LoadSettings(settings) != 0) {
    std::fputs("orsap-server: the IPX settings above cannot be used; the engine will not start.\n", stderr);
  }
  kernel::SetProfileReporter([](const char* pszLine) { LogEvent(0, pszLine); });

  // A stop that comes while the window is being made closes it once the loop runs.
  CloseMainWindowOnStopSignals();
  LoadStdProfileSettings();
  m_pDocTemplate = new ui::CSingleDocTemplate(IDR_MAINFRAME, &CMyDoc::classCMyDoc, &CMainFrame::classCMainFrame,
                                              &CMyLog::classCMyLog);
  AddDocTemplate(m_pDocTemplate);
  StartLogPath();
  // A request that waits for SAP answers handles nothing else meanwhile, but the window goes on
  // painting and showing the lines that arrive, so that it never looks hung.
  // A stop signal ends the wait at once: the request finishes as at its time-out and the close
  // follows, however long QUERYTIMEOUT is.
  SetRequestWaitPump([] {
    FlushLogLines();
    ui::PaintWithoutHandling();
    // A session folder deleted meanwhile gets the window's names back at once, so that an agent
    // started beside this one still finds it.
    if (ui::CWinApp* pApp = ui::GetApp(); pApp && pApp->m_pMainWnd) pApp->m_pMainWnd->KeepPublished();
    return !StopSignalArrived();
  });
  // A client that reads the log finds a request's lines there by the time it is answered.
  SetRequestAnswerHook(FlushLogMirror);
  OnFileNew();
  if (m_pMainWnd && !m_pMainWnd->IsPublished()) {
    ReportUnusableSessionFolder();
    m_pMainWnd->DestroyWindow();
    return true;
  }
  // The frame has just loaded this icon from IDR_MAINFRAME; sharing it spares a second decoding.
  ui::ShareWindowIcon(m_pMainWnd);
  return true;
}

int CMyApp::ExitInstance() {
  StopLogPath();
  return CTraceApp::ExitInstance();
}

void CMyApp::OnAppAbout() {
  CAboutBox aboutBox;
  aboutBox.DoModal();
}
