#pragma once
// What each backend of the application object gives its shared part (app_base.cpp); only the
// library's own sources include this.

#include <string>

namespace ui {

class CWinApp;

// The program's file name without its folder and extension; empty when unknown.
std::string ProgramName();

// The end of RunApplication, once InitInstance has run: 1 without an application object,
// nInitFailed when InitInstance failed, 1 when it left no main window, otherwise Run's result.
int RunInitialized(CWinApp* pApp, bool bInitialized, int nInitFailed);

}  // namespace ui
