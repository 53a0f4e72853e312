/*
 * Turns a stop request into an exit command posted to the main window, and tells callers whether
 * one has arrived.
 */
#include "app/stop_signals.h"

#include "platform/ui/app.h"
#include "platform/ui/loop.h"
#include "platform/ui/window.h"

void CloseMainWindowOnStopSignals() {
  ui::CallOnStopRequest([] {
    ui::CWinApp* pApp = ui::GetApp();
    if (pApp && pApp->m_pMainWnd) pApp->m_pMainWnd->PostMessage(ui::WM_COMMAND, ui::ID_APP_EXIT, 0);
  });
}

bool StopSignalArrived() { return ui::StopRequestArrived(); }
