// orsap-server: the application object and the platform's start-up.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/command_line.h"
#include "app/my_app.h"
#include "platform/ui/display_check.h"
#include "platform/ui/loop.h"
#include "orsap_version.h"

namespace {

CMyApp theApp;

}  // namespace

int main(int argc, char** argv) {
  const ServerArguments arguments = ParseServerArguments(argc, argv);
  switch (arguments.command) {
    case ServerCommand::Help:
      return std::fwrite(ServerUsage().data(), 1, ServerUsage().size(), stdout) == ServerUsage().size() ? 0 : 1;
    case ServerCommand::Version:
      return std::puts("orsap-server " ORSAP_VERSION) == EOF;
    case ServerCommand::UnknownOption:
      std::fprintf(stderr, "orsap-server: unknown option \"%s\"; orsap-server --help lists the options.\n",
                   arguments.strUnknown.c_str());
      return 2;
    case ServerCommand::Run:
      break;
  }
  EndWithASentenceWhenNoDisplayOpens();
  // Before any thread runs, so the environment may change. Desktops match the window to its
  // menu entry, orsap-server.desktop, by this name.
  ui::PrepareStartUp(argc, argv, "orsap-server");
  const int code = ui::RunApplication(argc, argv);
  // The window closes while registrations may still be in force, so the receiver may still be
  // handling a datagram: the process ends here, before static destructors take what it uses.
  std::_Exit(code);
}
