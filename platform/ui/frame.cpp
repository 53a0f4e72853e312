#include "platform/ui/frame.h"

#include <QMainWindow>

#include "platform/ui/window_widget.h"

namespace ui {

CFrameWnd::CFrameWnd() = default;

CFrameWnd::~CFrameWnd() = default;

const MessageMap& CFrameWnd::ThisMessageMap() {
  static const MessageMap map{&CWnd::ThisMessageMap(),
                              {MapCreate(&CFrameWnd::OnCreate), MapClose(&CFrameWnd::OnClose),
                               MapDestroy(&CFrameWnd::OnDestroy), MapSysCommand(&CFrameWnd::OnSysCommand)}};
  return map;
}

const MessageMap* CFrameWnd::GetMessageMap() const { return &ThisMessageMap(); }

bool CFrameWnd::Create(const std::string& strTitle, std::uint32_t style) {
  m_strTitle = strTitle;
  if (!CreateEx(strTitle, style)) return false;
  if (!GetMainWindow()) SetMainWindow(this);
  return true;
}

bool CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
  if (cs.cx <= 0 || cs.cy <= 0) {
    cs.cx = 640;
    cs.cy = 400;
  }
  return CWnd::PreCreateWindow(cs);
}

std::unique_ptr<QWidget> CFrameWnd::CreateWidget() { return std::make_unique<WindowWidget<QMainWindow>>(this); }

void CFrameWnd::PostNcDestroy() { delete this; }

int CFrameWnd::OnCreate(CREATESTRUCT*) { return 0; }

void CFrameWnd::OnClose() { DestroyWindow(); }

void CFrameWnd::OnDestroy() {
  if (GetMainWindow() == this) {
    SetMainWindow(nullptr);
    PostQuitMessage(0);
  }
}

void CFrameWnd::OnSysCommand(std::uint32_t nID, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, nID, lParam); }

void CFrameWnd::OnUpdateFrameTitle(const std::string& strDocumentName) {
  if ((GetStyle() & FWS_ADDTOTITLE) && !strDocumentName.empty()) {
    SetWindowText(strDocumentName + " - " + m_strTitle);
  } else {
    SetWindowText(m_strTitle);
  }
}

}  // namespace ui
