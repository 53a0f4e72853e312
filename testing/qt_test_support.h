// For the tests of the window layers: one Qt application for a test program on the offscreen
// platform, and a bounded run of Qt's loop. Window thread only.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace ui::testing {

// One application object for the test program, made before the first test and gone before
// the program's exit. Register it with ::testing::AddGlobalTestEnvironment.
class QtEnvironment : public ::testing::Environment {
 public:
  // bQuitOnLastWindowClosed false: windows of one test close without ending a loop that the
  // next test runs.
  explicit QtEnvironment(std::string name, bool bQuitOnLastWindowClosed = true)
      : m_strName(std::move(name)), m_bQuitOnLastWindowClosed(bQuitOnLastWindowClosed) {}

  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    m_pszArgv[0] = m_strName.data();
    m_pApp = new QApplication(m_nArgc, m_pszArgv);
    QApplication::setQuitOnLastWindowClosed(m_bQuitOnLastWindowClosed);
  }
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete m_pApp;
  }

 private:
  std::string m_strName;
  bool m_bQuitOnLastWindowClosed;
  int m_nArgc = 1;
  char* m_pszArgv[2] = {nullptr, nullptr};
  QApplication* m_pApp = nullptr;
};

// Runs Qt's loop until the condition holds or a generous bound has passed; the condition's
// last value.
inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition() && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return condition();
}

}  // namespace ui::testing
