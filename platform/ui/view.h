#pragma once
// Views: a child window of a frame that shows one document. Window thread only.

#include <cstdint>

#include "platform/ui/object.h"
#include "platform/ui/window.h"

namespace ui {

class CDocument;
class CDocTemplate;
class CFrameWnd;
class CView;
class CDC;

// What a frame and its view are created with: the view's class, the document it shows, and the
// template that made them (any may be null).
struct CCreateContext {
  const CRuntimeClass* m_pNewViewClass = nullptr;
  CDocument* m_pCurrentDoc = nullptr;
  CDocTemplate* m_pNewDocTemplate = nullptr;
  CView* m_pLastView = nullptr;
  CFrameWnd* m_pCurrentFrame = nullptr;
};

// The id of a frame's one view.
inline constexpr std::uint32_t IDW_PANE_FIRST = 0xE900;

class CView : public CWnd {
 public:
  CView();
  // Leaves its document's view list.
  ~CView() override;

  CDocument* GetDocument() const { return m_pDocument; }
  // The frame that holds this view, or null.
  CFrameWnd* GetParentFrame() const;

  // The first update, after the frame is made and before it shows: OnUpdate(null, 0, null).
  virtual void OnInitialUpdate();
  // A change of the document: the base repaints the whole view.
  virtual void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint);
  // Draws the view; the paint of the view calls it with a device context over the view.
  virtual void OnDraw(CDC* pDC) = 0;

  // Routes a command to the view, then to its document.
  bool OnCmdMsg(std::uint32_t nID, std::uint32_t nCode = CN_COMMAND) override;

 protected:
  // Joins the document of the create context.
  int OnCreate(CREATESTRUCT* pcs);
  // Stops being its frame's active view.
  void OnDestroy();
  // Paints through OnDraw.
  void OnPaint();
  // The base does nothing of its own; the view already has the focus.
  void OnSetFocus(CWnd* pOldWnd);
  // The view's window is gone: it deletes itself, as every view lives on the heap.
  void PostNcDestroy() override;

  const MessageMap* GetMessageMap() const override;
  static const MessageMap& ThisMessageMap();

 private:
  friend class CDocument;
  CDocument* m_pDocument = nullptr;
};

}  // namespace ui
