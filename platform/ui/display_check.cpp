/*
 * Replaces Qt's abort for a missing display with one line on stderr and exit code 1. The installed
 * handler holds back the platform plugin's own complaints and notes in g_bNoWaylandPlugin what
 * they reveal; the fatal message that follows then prints the sentence and ends the process. Other
 * messages go on to the handler that was there before.
 */
#include "platform/ui/display_check.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// At namespace scope because a lambda that captures cannot be converted to Qt's plain function
// pointer.
QtMessageHandler g_previousHandler = nullptr;
// Whether the platform said that Qt's Wayland plugin is not installed.
bool g_bNoWaylandPlugin = false;

std::string Quoted(const char* pszName) {
  const char* pszValue = std::getenv(pszName);
  return std::string("\"") + (pszValue ? pszValue : "") + "\" (" + pszName + ")";
}

// A variable that is set but empty counts as not set.
bool IsSet(const char* pszName) {
  const char* pszValue = std::getenv(pszName);
  return pszValue && *pszValue;
}

// The platform's own lines about a display it cannot open: the sentence below says it instead.
bool IsStartFailureLine(const char* pszCategory, const QString& message) {
  if (!pszCategory || std::strncmp(pszCategory, "qt.qpa.", 7) != 0) return false;
  // This has to see the plugin's line before the fatal message arrives, since the final sentence
  // reads the flag.
  if (message.contains(QLatin1String("platform plugin \"wayland\"")) && message.contains(QLatin1String("find")))
    g_bNoWaylandPlugin = true;
  return message.contains(QLatin1String("platform plugin")) || message.contains(QLatin1String("connect to display"));
}

[[noreturn]] void EndForTheDisplay() {
  const std::string strWayland = Quoted("WAYLAND_DISPLAY");
  const std::string strX = Quoted("DISPLAY");
  const char* pszWhy = g_bNoWaylandPlugin ? ", and Qt's Wayland platform plugin (package qt6-wayland) is not installed" : "";
  // Comes first because this variable overrides Qt's own choice of platform, whatever the two
  // display variables say.
  if (IsSet("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "orsap-server: the display platform %s could not be started%s.\n",
                 Quoted("QT_QPA_PLATFORM").c_str(), pszWhy);
  } else if (IsSet("WAYLAND_DISPLAY") && IsSet("DISPLAY")) {
    std::fprintf(stderr, "orsap-server: neither the Wayland display %s nor the X display %s could be opened%s.\n",
                 strWayland.c_str(), strX.c_str(), pszWhy);
  } else if (IsSet("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "orsap-server: the Wayland display %s could not be opened%s.\n", strWayland.c_str(), pszWhy);
  } else if (IsSet("DISPLAY")) {
    std::fprintf(stderr, "orsap-server: the X display %s could not be opened.\n", strX.c_str());
  } else {
    std::fprintf(stderr, "orsap-server: the display platform named on the command line could not be started%s.\n", pszWhy);
  }
  // Runs no static destructors or atexit handlers, and never returns to Qt, which would abort
  // after a fatal message.
  std::_Exit(1);
}

}  // namespace

void EndWithASentenceWhenNoDisplayOpens() {
  g_previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && message.contains(QLatin1String("no Qt platform plugin could be initialized")))
      EndForTheDisplay();
    if (type != QtFatalMsg && IsStartFailureLine(context.category, message)) return;
    if (g_previousHandler) {
      g_previousHandler(type, context, message);
    } else {
      std::fprintf(stderr, "%s\n", qUtf8Printable(message));
      if (type == QtFatalMsg) std::abort();
    }
  });
}
