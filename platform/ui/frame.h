#pragma once
// Frame windows: the top-level window of a document, with its title rule, menu bar,
// accelerators, one active view in its client area, command routing and close flow. Window
// thread only.

#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace ui {

class CDocument;
class CView;
struct CCreateContext;

// Frame style: the title carries the document's name ("name - title") while this bit is set.
inline constexpr std::uint32_t FWS_ADDTOTITLE = 0x00008000;

class CFrameWnd : public CWnd {
 public:
  CFrameWnd();
  ~CFrameWnd() override;

  // Creates the frame with its title; the default style is an overlapped window that shows
  // the document's name. The first frame created becomes the main window.
  bool Create(const std::string& strTitle, std::uint32_t style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
              CCreateContext* pContext = nullptr);
  // Creates the frame from resource nIDResource: its title is the string, and the menu,
  // accelerator table and icon of that id are loaded where they exist. With a context that
  // names a view class, OnCreate makes that view the frame's client. False when the frame
  // refused its creation.
  virtual bool LoadFrame(std::uint32_t nIDResource, std::uint32_t style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                         CCreateContext* pContext = nullptr);

  // Sets the frame's title from the application title and the document's name: with
  // FWS_ADDTOTITLE and a name, "name - title"; otherwise the title alone.
  void OnUpdateFrameTitle(const std::string& strDocumentName);
  const std::string& GetTitle() const { return m_strTitle; }

  // The view that gets commands first and whose document is the frame's active document.
  CView* GetActiveView() const { return m_pActiveView; }
  // Makes the view active, and gives it the focus when bNotify.
  void SetActiveView(CView* pView, bool bNotify = true);
  // The active view's document, or null.
  virtual CDocument* GetActiveDocument() const;

  // Sends the initial update to the frame's views (each once) and sets the title.
  void InitialUpdateFrame(CDocument* pDoc, bool bMakeVisible);

  // Commands: the active view (and its document), the frame itself, then the application.
  bool OnCmdMsg(std::uint32_t nID, std::uint32_t nCode = CN_COMMAND) override;

  // The client area below the menu bar, where the view lives.
  NativeWidget* GetClientWidget() const override { return m_pClient; }

  // The menu bar's actions and the accelerators, for tests and the user's keys.
  NativeMenuBar* GetMenuBar() const;
  const std::vector<NativeAction*>& GetAcceleratorActions() const { return m_accelerators; }

 protected:
  bool PreCreateWindow(CREATESTRUCT& cs) override;
  // Frames live on the heap and delete themselves once their window is gone.
  void PostNcDestroy() override;
  std::unique_ptr<NativeWidget> CreateWidget() override;

  // Makes the view the context names (OnCreateClient); -1 when that fails.
  int OnCreate(CREATESTRUCT* pcs);
  virtual bool OnCreateClient(CREATESTRUCT* pcs, CCreateContext* pContext);
  CView* CreateView(CCreateContext* pContext, std::uint32_t nID);
  // Asks the active document whether the frame may close; then closes the document (which
  // destroys its frames) or, without one, destroys the frame. While a modal dialog runs, the
  // dialogs end first and the close comes again after them.
  void OnClose();
  void OnDestroy();
  void OnSysCommand(std::uint32_t nID, LPARAM lParam);
  // Keeps the view over the whole client area.
  void OnSize(std::uint32_t nType, int cx, int cy);
  void OnSetFocus(CWnd* pOldWnd);

  const MessageMap* GetMessageMap() const override;
  static const MessageMap& ThisMessageMap();

 private:
  // The menu, accelerators and icon of the resource, once the window exists (backend).
  void LoadFrameResources(std::uint32_t nIDResource);
  // Ends the modal loops that run below a close's handler; false when none runs (backend).
  bool EndModalLoops();
  void RecalcLayout();

  std::string m_strTitle;
  CView* m_pActiveView = nullptr;
  NativeWidgetRef m_pClient;
  std::vector<NativeAction*> m_accelerators;
  std::uint32_t m_nIDMenuResource = 0;  // the resource that LoadFrame creates the window with
};

}  // namespace ui
