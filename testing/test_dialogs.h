#pragma once
// For tests: acts on a modal dialog from inside its own loop, as a person at the keyboard would.
// Window thread only.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <chrono>
#include <functional>

namespace ui::testing {

inline constexpr const char* kWatchName = "ui.testing.WhenModal";

// Once a modal widget of type T is shown, calls action with it. When none appears within a
// generous bound, the test fails and every modal dialog is rejected, so that nothing hangs.
// The watch is a timer of the application named kWatchName until it has acted.
template <class T>
QTimer* WhenModal(std::function<void(T*)> action) {
  auto* pTimer = new QTimer(qApp);
  pTimer->setObjectName(kWatchName);
  pTimer->setProperty("watched", QString::fromLatin1(T::staticMetaObject.className()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  QObject::connect(pTimer, &QTimer::timeout, pTimer, [pTimer, deadline, action = std::move(action)] {
    if (auto* pWidget = qobject_cast<T*>(QApplication::activeModalWidget()); pWidget && pWidget->isVisible()) {
      pTimer->stop();
      pTimer->deleteLater();
      action(pWidget);
    } else if (std::chrono::steady_clock::now() > deadline) {
      pTimer->stop();
      pTimer->deleteLater();
      ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " appeared";
      while (auto* pDialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) pDialog->reject();
    }
  });
  pTimer->start(10);
  return pTimer;
}

// Runs Qt's main loop until what is queued now is done. A quit queued or taken before (the
// main window's end posts one) would end every later modal loop at once; running the main
// loop to its end takes it, and leaves the next loops free to run.
inline void SettleMessageLoop() {
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  QCoreApplication::exec();
}

// Removes the watches that have not acted, each a failure of the test; how many there were.
inline int CancelWatches() {
  const auto watches = qApp->findChildren<QTimer*>(kWatchName);
  int nPending = 0;
  for (QTimer* pTimer : watches) {
    if (!pTimer->isActive()) continue;
    ++nPending;
    ADD_FAILURE() << "a watch for a modal " << pTimer->property("watched").toString().toStdString() << " has not acted";
    pTimer->stop();
    pTimer->deleteLater();
  }
  return nPending;
}

}  // namespace ui::testing
