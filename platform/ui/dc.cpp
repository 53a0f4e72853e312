#include "platform/ui/dc.h"

#include <QPainter>
#include <QWidget>

#include "platform/ui/window.h"

namespace ui {

CPaintDC::CPaintDC(CWnd* pWnd) : CDC(nullptr) {
  if (QWidget* w = pWnd ? pWnd->GetClientWidget() : nullptr) {
    m_pOwnPainter = std::make_unique<QPainter>(w);
    m_pPainter = m_pOwnPainter.get();
  }
}

CPaintDC::~CPaintDC() = default;

}  // namespace ui
