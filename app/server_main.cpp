// orsap-server: the application object and the platform's start-up.

#include <QGuiApplication>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/my_app.h"
#include "orsap_version.h"

namespace {

CMyApp theApp;

}  // namespace

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Neither a display nor a platform is named, in the environment or on the command line.
bool NoDisplay(int argc, char** argv) {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "-platform") return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") return std::puts("orsap-server " ORSAP_VERSION) == EOF;
  // Started where there is no display (a remote shell, a service), the window runs off screen
  // instead of the start failing, and the log goes to standard error. Before any thread runs,
  // so the environment may change.
  if (NoDisplay(argc, argv)) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::fputs("orsap-server: no display: the window runs off screen and the log goes to standard error.\n", stderr);
  }
  // Desktops match the window to its menu entry, orsap-server.desktop, by this name.
  QGuiApplication::setDesktopFileName("orsap-server");
  // Qt's raster engine hands each tall fill (the scroll bar's groove, for one) to the global
  // pool in slices and waits for them; for the fills of a log window, starting a thread per
  // core and handing the slices over costs more than filling, the first paint most of all.
  // Nothing else of the program uses the pool.
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  const int code = ui::RunApplication(argc, argv);
  // The window closes while registrations may still be in force, so the receiver may still be
  // handling a datagram: the process ends here, before static destructors take what it uses.
  std::_Exit(code);
}
