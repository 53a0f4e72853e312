#pragma once
// The application: one instance per session, the log document in the main frame, the about
// box. Window thread only.

#include "app/trace_app.h"
#include "platform/ui/dialog.h"
#include "platform/user/instance_lock.h"

// Dialog 100: the program's icon, its name and version, and OK.
class CAboutBox : public ui::CDialog {
 public:
  CAboutBox();
};

class CMyApp : public CTraceApp {
 public:
  CMyApp();

  // The trace options, then the single-instance test (false: another instance runs), then the
  // log document with the main frame and its view, shown.
  bool InitInstance() override;
  // Stops the log path before the base's work.
  int ExitInstance() override;

  void OnAppAbout();

  // The template; the application's template list owns it.
  ui::CSingleDocTemplate* m_pDocTemplate = nullptr;

 protected:
  const ui::CommandMap* GetCommandMap() const override;

 private:
  user::InstanceLock m_instanceLock;
};
