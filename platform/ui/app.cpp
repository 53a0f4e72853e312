#include "platform/ui/app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>
#include <optional>

#include "platform/ui/app_backend.h"
#include "platform/ui/font_config.h"
#include "platform/ui/qt_support.h"
#include "platform/ui/resources.h"

namespace ui {

bool IsHeadless() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

int ShowMessageBox(const std::string& strText, std::uint32_t nType) {
  const std::string caption = GetApp() ? GetApp()->GetAppName() : std::string();
  const std::uint32_t nButtons = nType & 0x0F;
  if (IsHeadless() || !QApplication::instance()) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), strText.c_str());
    return nButtons == MB_YESNOCANCEL ? IDYES : IDOK;
  }
  AwaitFontConfigurationLoad();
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

int CWinApp::Run() {
  QApplication::exec();
  return ExitInstance();
}

std::string ProgramName() { return QCoreApplication::applicationName().toStdString(); }

int RunApplication(int argc, char** argv) {
  // The first text measured or window shown waits for it; until then it loads beside Qt's
  // start and the first window's creation.
  StartFontConfigurationLoad();
  // A test that runs an application object in its own process may have made Qt's already.
  std::optional<QApplication> app;
  if (!QCoreApplication::instance()) app.emplace(argc, argv);
  // The loop ends when the main window is destroyed, not when Qt sees no window shown.
  QApplication::setQuitOnLastWindowClosed(false);
  DeferStandardIconDecoding();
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
  return RunInitialized(pApp, bInitialized, 255);
}

}  // namespace ui
