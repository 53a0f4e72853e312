// The start-up baselines: a bare Qt program that shows an empty window, or with --text one with
// a menu bar and a widget that paints lines of text as the log window does, says so on
// standard output once its loop has painted the window, and ends. The agent answers its first
// request only after its window exists, so both measurements end at a comparable point.

#include <unistd.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstring>

namespace {

// Reported from the loop, once the first paint has been flushed to the window.
void ReportPaintedOnce(bool& bPainted) {
  if (bPainted) return;
  bPainted = true;
  QTimer::singleShot(0, [] {
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, "1", 1);
    QCoreApplication::quit();
  });
}

class BareWindow : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override { ReportPaintedOnce(m_bPainted); }

 private:
  bool m_bPainted = false;
};

// A few lines of text under a header, as a log window shows them.
class TextWidget : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.drawText(4, 14, QStringLiteral("Bare Text Window"));
    for (int i = 0; i < 5; ++i)
      painter.drawText(4, 40 + i * 16, QStringLiteral("12/24 9:00:0%1 PM  [SAP] A line of text").arg(i));
    ReportPaintedOnce(m_bPainted);
  }

 private:
  bool m_bPainted = false;
};

}  // namespace

int main(int argc, char** argv) {
  const bool bText = argc > 1 && std::strcmp(argv[1], "--text") == 0;
  QApplication app(argc, argv);
  if (bText) {
    QMainWindow window;
    window.setWindowTitle("Bare Text Window");
    for (const char* pszMenu : {"&File", "&Window", "&Help"}) window.menuBar()->addMenu(pszMenu)->addAction("&Item");
    window.setCentralWidget(new TextWidget);
    window.resize(640, 400);
    window.show();
    return QApplication::exec();
  }
  BareWindow window;
  window.setWindowTitle("Bare Window");
  window.resize(640, 400);
  window.show();
  return QApplication::exec();
}
