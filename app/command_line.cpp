/*
 * Turns the program's arguments into one command and holds the text that help prints. The parser
 * makes one pass from left to right, using the two name tables to step over Qt's options and their
 * values, and settles the command by rank: help, then version, then an unknown option, else run.
 */
#include "app/command_line.h"

#include <array>

namespace {

// Qt's own options that take the next argument as their value.
constexpr std::array<std::string_view, 23> kQtOptionsWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin",   "qmljsdebugger", "qwindowgeometry",
    "geometry", "qwindowtitle",       "title",         "qwindowicon", "icon",       "session",
    "style",    "stylesheet",         "display",       "name",     "visual",        "ncols",
    "cmap",     "im",                 "inputstyle",    "dialogs",  "fontengine"};

// Qt's own options that stand alone.
constexpr std::array<std::string_view, 7> kQtFlags = {"reverse", "widgetcount", "nograb", "dograb",
                                                       "sync",    "noxim",       "testability"};

// N is deduced, so one function serves both tables; names must match whole and in the same case.
template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view name) {
  for (const std::string_view known : names)
    if (known == name) return true;
  return false;
}

}  // namespace

ServerArguments ParseServerArguments(int argc, const char* const* argv) {
  ServerArguments result;
  bool bVersion = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Help ends the scan at once and so outranks whatever came before. The match is exact: "-help"
    // with one dash ends up as unknown.
    if (arg == "--help" || arg == "-h") {
      result.command = ServerCommand::Help;
      return result;
    }
    if (arg == "--version") {
      bVersion = true;
      continue;
    }
    // The empty test must come first, since arg[0] needs a character. A lone "-" passes on with an
    // empty name and counts as unknown.
    if (arg.empty() || arg[0] != '-') continue;
    // Qt takes its options with one dash or two, and a value after '=' or as the next argument.
    std::string_view name = arg.substr(arg.size() > 1 && arg[1] == '-' ? 2 : 1);
    const std::size_t equals = name.find('=');
    const bool bValueAttached = equals != std::string_view::npos;
    // Without '=' equals is npos and the whole name stays; "--platform=offscreen" gives "platform"
    // with its value attached.
    name = name.substr(0, equals);
    if (Contains(kQtOptionsWithValue, name)) {
      // The value is skipped unread, so in "-title --version" the second word is only a title.
      // When the option comes last, i passes argc and the loop just ends.
      if (!bValueAttached) ++i;
      continue;
    }
    // A flag takes no value, so "-sync" is accepted but "-sync=1" is unknown.
    if (!bValueAttached && Contains(kQtFlags, name)) continue;
    // Keeps the first one as typed, dashes included, and scans on because a later --help or
    // --version still wins.
    if (result.strUnknown.empty()) result.strUnknown = arg;
  }
  if (bVersion) {
    result.command = ServerCommand::Version;
  } else if (!result.strUnknown.empty()) {
    result.command = ServerCommand::UnknownOption;
  }
  return result;
}

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view ServerUsage() {
  return R"(Usage: orsap-server [QT-OPTIONS]
       orsap-server --help | --version

The service advertising agent for IPX networks: it advertises, withdraws and
resolves services for the client programs of this session (orsap-client and
the liborsap_client library), answers SAP queries, and shows every event as a
line in its event log window. One agent runs per session.

Options:
  -h, --help        print this text and exit
  --version         print the version and exit
  Qt's own options work as for any Qt program, for example -platform offscreen
  to run without a display (the log then also goes to standard error).

Files (in $XDG_CONFIG_HOME/ormel/, default ~/.config/ormel/):
  ORSAP.INI           [CLIENT] QUERYTIMEOUT, [SERVER] MAXSERVERS
  ipx.ini             [IPX] the transport, addresses, port, network, relay
  user.reg            the log window's font, place and size
  orsap-server.ini    the files last saved or opened
$XDG_CONFIG_HOME/QtProject.conf holds the file dialog's last folder and history.
$XDG_RUNTIME_DIR/ormel/ holds the session's objects (without it /tmp/ormel-UID).

Exit status:
  0    the window was closed (a Deregister request, File Exit, the window's
       Close, SIGTERM or SIGINT)
  1    the display, the session folder, the window or the request message
       could not be used; standard error says which
  2    an unknown option
  255  an agent already runs in this session

See orsap-server(1) and orsap-client(1).
)";
}
