#pragma once
// Device contexts: drawing on a window through a QPainter. Window thread only.

#include <memory>

class QPainter;

namespace ui {

class CWnd;

class CDC {
 public:
  // Draws through the painter, which the caller keeps alive for the DC's life.
  explicit CDC(QPainter* pPainter) : m_pPainter(pPainter) {}
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  virtual ~CDC() = default;

  QPainter* GetPainter() const { return m_pPainter; }

 protected:
  QPainter* m_pPainter;
};

// The DC of one paint of a window's client area: valid only inside its WM_PAINT.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC() override;

 private:
  std::unique_ptr<QPainter> m_pOwnPainter;
};

}  // namespace ui
