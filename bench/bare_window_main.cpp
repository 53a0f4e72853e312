// The start-up baseline: a bare Qt program that shows an empty window, says so on standard
// output once its loop has run with the window shown, and ends.

#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Bare Window");
  window.resize(640, 400);
  window.show();
  QTimer::singleShot(0, [] {
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, "1", 1);
    QCoreApplication::quit();
  });
  return QApplication::exec();
}
