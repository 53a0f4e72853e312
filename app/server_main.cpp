// orsap-server: the application object and the platform's start-up.

#include <QGuiApplication>
#include <cstdio>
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
  return ui::AfxWinMain(argc, argv);
}
