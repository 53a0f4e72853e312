// orsap-server, first form: the main frame on Qt's event loop, the engine's lines on
// standard error. Exit code 0 after a close, 255 when the window exists already, 1 when the
// session folder cannot be used (no client could reach the agent, and no second agent would
// see it).

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "channel/main_frame.h"
#include "channel/names.h"
#include "engine/log_event.h"
#include "platform/kernel/profile.h"
#include "platform/kernel/session.h"
#include "platform/user/window.h"

namespace {

int RefuseSessionFolder() {
  std::fprintf(stderr,
               "orsap-server: the session folder %s cannot be used; it must be a folder of this user that "
               "nobody else may enter.\n",
               kernel::SessionFolderPath().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (!kernel::SessionFolder()) return RefuseSessionFolder();
  if (user::FindWindow(channel::kServerTitle)) return 255;
  kernel::SetProfileReporter([](const char* pszLine) { LogEvent(0, pszLine); });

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
  if (!pFrame->IsPublished()) {
    delete pFrame;
    return RefuseSessionFolder();
  }
  pFrame->ShowWindow(true);
  const int code = QApplication::exec();
  // The window closes while registrations may still be in force, so the receiver may still be
  // handling a datagram: the process ends here, before static destructors take what it uses.
  std::_Exit(code);
}
