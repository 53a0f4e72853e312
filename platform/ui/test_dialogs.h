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

// Once a modal widget of type T is shown, calls action with it. When none appears within a
// generous bound, the test fails and every modal dialog is rejected, so that nothing hangs.
template <class T>
void WhenModal(std::function<void(T*)> action) {
  auto* pTimer = new QTimer(qApp);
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
}

}  // namespace ui::testing
