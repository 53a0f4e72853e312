// orsap-server: the application object and the platform's start-up.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/my_app.h"
#include "platform/ui/loop.h"
#include "orsap_version.h"

namespace {

CMyApp theApp;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") return std::puts("orsap-server " ORSAP_VERSION) == EOF;
  // Before any thread runs, so the environment may change. Desktops match the window to its
  // menu entry, orsap-server.desktop, by this name.
  ui::PrepareStartUp(argc, argv, "orsap-server");
  const int code = ui::RunApplication(argc, argv);
  // The window closes while registrations may still be in force, so the receiver may still be
  // handling a datagram: the process ends here, before static destructors take what it uses.
  std::_Exit(code);
}
