// orsap-server, first form: the main frame on Qt's event loop, the engine's lines on
// standard error. Exit code 0 after a close, 255 when the window exists already.

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <string>
#include <string_view>

#include "channel/main_frame.h"
#include "channel/names.h"
#include "engine/log_event.h"
#include "orsap_version.h"
#include "platform/user/window.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") return std::puts("orsap-server " ORSAP_VERSION) == EOF;
  QApplication app(argc, argv);
  // Desktops match the window to its menu entry, orsap-server.desktop, by this name.
  QGuiApplication::setDesktopFileName("orsap-server");
  if (user::FindWindow(channel::kServerTitle)) return 255;

  engine::SetLogSink([](int, std::string_view text, std::time_t) {
    std::string line(text);
    line += '\n';
    // One write per line, so that lines of the two threads never interleave.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  });

  auto* pFrame = new CMainFrame;
  if (!pFrame->Create(channel::kServerTitle)) {
    delete pFrame;
    std::fputs("Failed to create empty document.\n", stderr);
    return 1;
  }
  pFrame->ShowWindow(true);
  return QApplication::exec();
}
