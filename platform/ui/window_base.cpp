/*
 * Creation starts in BeginCreateEx or BeginCreate, which fill the CREATESTRUCT and let
 * PreCreateWindow alter or refuse it before the window's own members change; the backend then
 * makes the widget and sends WM_CREATE. Sent messages pass through WindowProc, which searches the
 * maps from derived to base before falling back. Parent and child hold plain pointers to each
 * other, so a window that goes must be cut from both sides.
 */
#include "platform/ui/window.h"

// The windows' platform-neutral part: the main window, the hold on posted messages, message
// routing through the maps, and the parent and child bookkeeping of creation and destruction.
// The backends (window.cpp, window_win32.cpp) make, show and remove the native windows.

#include <algorithm>

namespace ui {

namespace {

CWnd* g_pMainWindow = nullptr;
// A count, not a flag, so that holds nest: with two alive, the end of one leaves 1 and messages
// stay held.
int g_nHoldPosted = 0;

}  // namespace

CWnd* GetMainWindow() { return g_pMainWindow; }

void SetMainWindow(CWnd* pWnd) { g_pMainWindow = pWnd; }

ScopedHoldPostedMessages::ScopedHoldPostedMessages() { ++g_nHoldPosted; }

ScopedHoldPostedMessages::~ScopedHoldPostedMessages() { --g_nHoldPosted; }

bool ArePostedMessagesHeld() { return g_nHoldPosted > 0; }

void CWnd::LeaveFamily() {
  if (g_pMainWindow == this) g_pMainWindow = nullptr;
  if (m_pParent) {
    auto& siblings = m_pParent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  // Children are orphaned here, not destroyed; otherwise their own LeaveFamily would later reach
  // into a parent that is gone.
  for (CWnd* pChild : m_children) pChild->m_pParent = nullptr;
}

bool CWnd::BeginCreateEx(CREATESTRUCT& cs, const std::string& strName, std::uint32_t style, void* lpCreateParams) {
  AssertWindowThreadOrAbort("CWnd::CreateEx");
  if (m_pWidget) return false;
  cs.lpCreateParams = lpCreateParams;
  cs.strName = strName;
  cs.style = style;
  if (!PreCreateWindow(cs)) return false;
  m_nStyle = cs.style;
  return true;
}

bool CWnd::BeginCreate(CREATESTRUCT& cs, const std::string& strName, std::uint32_t style, const CRect& rect,
                       CWnd* pParentWnd, std::uint32_t nID, void* lpCreateParams) {
  AssertWindowThreadOrAbort("CWnd::Create");
  if (m_pWidget || !pParentWnd || !pParentWnd->GetClientWidget()) return false;
  cs.lpCreateParams = lpCreateParams;
  cs.pParent = pParentWnd;
  cs.nID = nID;
  cs.strName = strName;
  cs.style = style | WS_CHILD;
  cs.x = rect.left;
  cs.y = rect.top;
  cs.cx = rect.Width();
  cs.cy = rect.Height();
  // A refusal returns before the link to the parent is made, so there is nothing to undo.
  if (!PreCreateWindow(cs)) return false;
  m_nStyle = cs.style;
  m_nID = cs.nID;
  // Linked before WM_CREATE is sent, so its handler can already call GetParent; AbandonCreate
  // takes the link back if that handler refuses.
  m_pParent = pParentWnd;
  pParentWnd->m_children.push_back(this);
  return true;
}

void CWnd::AbandonCreate() {
  m_nStyle = 0;
  m_nID = 0;
  if (m_pParent) {
    auto& siblings = m_pParent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    m_pParent = nullptr;
  }
}

void CWnd::DestroyChildren() {
  // Children go before their parent, each told while it still has its window.
  while (!m_children.empty()) {
    CWnd* pChild = m_children.back();
    pChild->DestroyWindow();
    // PostNcDestroy may have deleted the child, whose destructor then took it off this list. The
    // pointer is therefore only compared until it is found, and erasing it guarantees that the
    // loop ends.
    auto it = std::find(m_children.begin(), m_children.end(), pChild);
    if (it != m_children.end()) {
      pChild->m_pParent = nullptr;
      m_children.erase(it);
    }
  }
}

const MessageMap& CWnd::ThisMessageMap() {
  static const MessageMap map{};
  return map;
}

const MessageMap* CWnd::GetMessageMap() const { return &ThisMessageMap(); }

bool CWnd::PreCreateWindow(CREATESTRUCT&) { return true; }

void CWnd::PostNcDestroy() {}

LRESULT CWnd::SendMessage(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam) {
  AssertWindowThreadOrAbort("CWnd::SendMessage");
  return WindowProc(nMessage, wParam, lParam);
}

LRESULT CWnd::WindowProc(std::uint32_t nMessage, WPARAM wParam, LPARAM lParam) {
  for (const MessageMap* map = GetMessageMap(); map; map = map->pBase) {
    for (const auto& entry : map->entries) {
      const std::uint32_t number = entry.pnRegistered ? *entry.pnRegistered : entry.nMessage;
      if (entry.pnRegistered && number == WM_NULL) continue;  // registration failed: routes nothing
      // The first match wins, and its result is final even when it is 0.
      if (number == nMessage) return entry.handler(*this, wParam, lParam);
    }
  }
  if (nMessage == WM_COMMAND && OnCommand(wParam, lParam)) return 0;
  return DefWindowProc(nMessage, wParam, lParam);
}

bool CWnd::OnCommand(WPARAM wParam, LPARAM) {
  // For example, wParam 0x00010064 gives id 100 and notification code 1.
  const auto nID = static_cast<std::uint32_t>(wParam & 0xFFFF);
  const auto nCode = static_cast<std::uint32_t>((wParam >> 16) & 0xFFFF);
  return OnCmdMsg(nID, nCode);
}

}  // namespace ui
