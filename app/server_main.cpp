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

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") return std::puts("orsap-server " ORSAP_VERSION) == EOF;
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
