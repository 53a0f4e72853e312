#pragma once
// Frame windows: the top-level window of a document, with its title rule. Window thread only.

#include <string>

#include "platform/ui/window.h"

namespace ui {

// Frame style: the title carries the document's name ("name - title") while this bit is set.
inline constexpr std::uint32_t FWS_ADDTOTITLE = 0x00008000;

class CFrameWnd : public CWnd {
 public:
  CFrameWnd();
  ~CFrameWnd() override;

  // Creates the frame with its title; the default style is an overlapped window that shows
  // the document's name. The first frame created becomes the main window.
  bool Create(const std::string& strTitle, std::uint32_t style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE);

  // Sets the frame's title from the application title and the document's name: with
  // FWS_ADDTOTITLE and a name, "name - title"; otherwise the title alone.
  void OnUpdateFrameTitle(const std::string& strDocumentName);
  const std::string& GetTitle() const { return m_strTitle; }

 protected:
  bool PreCreateWindow(CREATESTRUCT& cs) override;
  // Frames live on the heap and delete themselves once their window is gone.
  void PostNcDestroy() override;
  std::unique_ptr<QWidget> CreateWidget() override;

  int OnCreate(CREATESTRUCT* pcs);
  void OnClose();
  void OnDestroy();
  void OnSysCommand(std::uint32_t nID, LPARAM lParam);

  const MessageMap* GetMessageMap() const override;
  static const MessageMap& ThisMessageMap();

 private:
  std::string m_strTitle;
};

}  // namespace ui
