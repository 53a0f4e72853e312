// orsap-server: the application object and the platform's start-up.

#include <QGuiApplication>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/command_line.h"
#include "app/display_check.h"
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
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (arg == "-platform" || arg.starts_with("-platform=")) return false;
  }
  return true;
}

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
