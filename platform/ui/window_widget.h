#pragma once
// The Qt side of a window: forwards posted messages, painting, sizes, focus and the close button
// to its CWnd. Internal to this library. Window thread only.

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "platform/ui/window.h"

namespace ui {

// A message queued by PostMessage, delivered to the widget by Qt's event loop.
class PostedMessageEvent : public QEvent {
 public:
  static QEvent::Type EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  PostedMessageEvent(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam)
      : QEvent(EventType()), m_nMessage(nMessage), m_wParam(wParam), m_lParam(lParam) {}
  std::uint32_t m_nMessage;
  WPARAM m_wParam;
  LPARAM m_lParam;
};

// What every window widget offers its window, whatever Qt class it derives from.
class OwnedWidget {
 public:
  virtual ~OwnedWidget() = default;
  virtual void Detach() = 0;
  virtual CWnd* Owner() const = 0;
};

inline LPARAM MakeSizeParam(int cx, int cy) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(cy & 0xFFFF) << 16) | static_cast<std::uint32_t>(cx & 0xFFFF));
}

// Base is QWidget or one of its kinds. The owner is cleared when the window is destroyed;
// the widget itself goes later, once Qt is done with its current event.
template <class Base>
class WindowWidget : public Base, public OwnedWidget {
 public:
  explicit WindowWidget(CWnd* pOwner) : m_pOwner(pOwner) {}
  void Detach() override { m_pOwner = nullptr; }
  CWnd* Owner() const override { return m_pOwner; }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == PostedMessageEvent::EventType()) {
      const auto* posted = static_cast<PostedMessageEvent*>(e);
      if (ArePostedMessagesHeld()) {
        QCoreApplication::postEvent(this, new PostedMessageEvent(posted->m_nMessage, posted->m_wParam, posted->m_lParam));
        return true;
      }
      if (m_pOwner) m_pOwner->WindowProc(posted->m_nMessage, posted->m_wParam, posted->m_lParam);
      return true;
    }
    return Base::event(e);
  }
  // The close button is the system close command; what happens is the window's to decide.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (m_pOwner) m_pOwner->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  void resizeEvent(QResizeEvent* e) override {
    Base::resizeEvent(e);
    if (m_pOwner) m_pOwner->SendMessage(WM_SIZE, SIZE_RESTORED, MakeSizeParam(e->size().width(), e->size().height()));
  }
  void focusInEvent(QFocusEvent* e) override {
    Base::focusInEvent(e);
    if (m_pOwner) m_pOwner->SendMessage(WM_SETFOCUS, 0, 0);
  }

 private:
  CWnd* m_pOwner;
};

// A window whose client area its own WM_ERASEBKGND and WM_PAINT handlers draw. Without an
// erase handler the background is the palette's window colour.
class PaintedWidget : public WindowWidget<QWidget> {
 public:
  explicit PaintedWidget(CWnd* pOwner) : WindowWidget<QWidget>(pOwner) {}

 protected:
  void paintEvent(QPaintEvent* e) override {
    CWnd* pOwner = Owner();
    if (!pOwner) return;
    if (pOwner->SendMessage(WM_ERASEBKGND, 0, 0) == 0) {
      QPainter painter(this);
      painter.fillRect(e->rect(), palette().window());
    }
    pOwner->SendMessage(WM_PAINT, 0, 0);
  }
};

}  // namespace ui
