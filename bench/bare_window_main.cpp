// The start-up baseline: a bare Qt program that shows an empty window, says so on standard
// output once its loop has painted the window, and ends. The agent answers its first request
// only after its own first paint, so both measurements end at the same point.

#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {

class BareWindow : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (m_bPainted) return;
    m_bPainted = true;
    // Reported from the loop, once the paint has been flushed to the window.
    QTimer::singleShot(0, [] {
      [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, "1", 1);
      QCoreApplication::quit();
    });
  }

 private:
  bool m_bPainted = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  BareWindow window;
  window.setWindowTitle("Bare Window");
  window.resize(640, 400);
  window.show();
  return QApplication::exec();
}
