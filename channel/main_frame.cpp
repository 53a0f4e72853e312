#include "channel/main_frame.h"

#include <utility>

#include "channel/names.h"
#include "engine/client_ops.h"
#include "platform/kernel/named_event.h"
#include "platform/user/message.h"

const std::uint32_t g_nServerMessage = user::RegisterWindowMessage(channel::kRequestMessageName);

namespace {

// Process-wide, as the channel has one frame per process. Window thread only, so no lock.
kernel::NamedEvent g_completionEvent;
bool g_bAdvertiseFlag = false;
bool g_bQueryFlag = false;
std::function<void()> g_answerHook;

}  // namespace

void SetRequestWaitPump(std::function<bool()> pump) { engine::SetAnswerWaitPump(std::move(pump)); }

void SetRequestAnswerHook(std::function<void()> hook) { g_answerHook = std::move(hook); }

const ui::CRuntimeClass CMainFrame::classCMainFrame = ui::MakeRuntimeClass<CMainFrame>("CMainFrame");

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() {
  if (m_pBlock) {
    m_mapping.Close();
    m_pBlock = nullptr;
  }
}

const ui::MessageMap* CMainFrame::GetMessageMap() const {
  static const ui::MessageMap map{&CFrameWnd::ThisMessageMap(),
                                  {ui::MapCreate(&CMainFrame::OnCreate),
                                   ui::MapRegisteredMessage(g_nServerMessage, &CMainFrame::OnSAPServerMsg),
                                   ui::MapSysCommand(&CMainFrame::OnSysCommand)}};
  return &map;
}

bool CMainFrame::PreCreateWindow(ui::CREATESTRUCT& cs) {
  cs.style &= ~ui::FWS_ADDTOTITLE;
  return CFrameWnd::PreCreateWindow(cs);
}

int CMainFrame::OnCreate(ui::CREATESTRUCT* pcs) {
  // Both objects are private to this user through the session folder; an existing object of
  // the same name is opened and used as it stands. A missing event only means that pulses
  // reach nobody; a missing block means that every request is answered with 0.
  if (!g_completionEvent.IsOpen()) g_completionEvent.Create(channel::kEventName);
  if (m_mapping.Create(channel::kBlockName, channel::kBlockSize))
    m_pBlock = static_cast<SAPRequestBlock*>(m_mapping.Data());
  // A client needs the objects and the window, not the log view, whose fonts take
  // milliseconds to load: it finds the window as soon as the objects exist, and its request
  // is answered once the frame is made.
  Publish();
  return CFrameWnd::OnCreate(pcs) == -1 ? -1 : 0;
}

ui::LRESULT CMainFrame::OnSAPServerMsg(ui::WPARAM wParam, ui::LPARAM lParam) {
  if (!m_pBlock) return 0;
  const auto nCode = static_cast<std::uint32_t>(wParam);
  const auto nValue = static_cast<std::int32_t>(lParam);
  switch (nCode) {
    case channel::kRequestRegister:
      Register(m_pBlock, nValue);
      if (nValue == kRegisterAdvertise) g_bAdvertiseFlag = true;
      if (nValue == kRegisterQueryAddr) g_bQueryFlag = true;
      break;
    case channel::kRequestAdvertise:
      if (g_bAdvertiseFlag) Advertise(nValue);
      break;
    case channel::kRequestDeregister:
      if (g_bAdvertiseFlag || g_bQueryFlag) Deregister(nValue);
      // The close comes after this request has been answered.
      PostMessage(ui::WM_CLOSE);
      break;
    case channel::kRequestQueryAddr:
      if (g_bQueryFlag) QueryAddr(m_pBlock);
      break;
    default:
      break;
  }
  if (g_answerHook) g_answerHook();
  g_completionEvent.Pulse();
  return 1;
}

void CMainFrame::OnSysCommand(std::uint32_t nID, ui::LPARAM lParam) { CFrameWnd::OnSysCommand(nID, lParam); }
