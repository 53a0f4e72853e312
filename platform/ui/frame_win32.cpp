#include "platform/ui/frame.h"

#include <string_view>

#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/win32_native.h"

namespace ui {

namespace {

// Each frame's menu and accelerator table, made from its resource.
HACCEL MakeAccelerators(std::uint32_t nIDResource) {
  const AcceleratorResource* table = FindAcceleratorResource(nIDResource);
  if (!table || table->empty()) return nullptr;
  std::vector<::ACCEL> entries;
  for (const ACCEL& accel : *table) entries.push_back({accel.fVirt, accel.key, accel.cmd});
  return ::CreateAcceleratorTableA(entries.data(), static_cast<int>(entries.size()));
}

HMENU MakeMenu(std::uint32_t nIDResource) {
  const MenuResource* menu = FindMenuResource(nIDResource);
  if (!menu) return nullptr;
  HMENU hBar = ::CreateMenu();
  for (const MenuPopup& popup : *menu) {
    HMENU hPopup = ::CreatePopupMenu();
    for (const MenuItem& item : popup.items) {
      if (item.nID == 0) {
        ::AppendMenuA(hPopup, MF_SEPARATOR, 0, nullptr);
      } else {
        ::AppendMenuA(hPopup, MF_STRING, item.nID, item.strText.c_str());
      }
    }
    ::AppendMenuA(hBar, MF_POPUP, reinterpret_cast<UINT_PTR>(hPopup), popup.strText.c_str());
  }
  return hBar;
}

// How many of the system's modal loops run on the window thread.
int g_nNativeModalLoops = 0;

BOOL CALLBACK CancelDialog(HWND hWnd, LPARAM) {
  char name[16] = "";
  ::GetClassNameA(hWnd, name, sizeof name);
  // Also a dialog not shown yet: the system shows it only once its queue is empty, which the
  // close's repeated posts keep from happening.
  if (std::string_view(name) != "#32770" || !::IsWindowEnabled(hWnd)) return TRUE;
  // A question of yes or no has no Cancel: No leaves everything as it was.
  const int nID = !::GetDlgItem(hWnd, IDCANCEL) && ::GetDlgItem(hWnd, IDNO) ? IDNO : IDCANCEL;
  ::PostMessageA(hWnd, WM_COMMAND, MAKEWPARAM(nID, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(hWnd, nID)));
  return TRUE;
}

}  // namespace

NativeModalLoop::NativeModalLoop() { ++g_nNativeModalLoops; }

NativeModalLoop::~NativeModalLoop() { --g_nNativeModalLoops; }

bool CancelNativeModalLoops() {
  if (g_nNativeModalLoops == 0) return false;
  ::EnumThreadWindows(::GetCurrentThreadId(), CancelDialog, 0);
  return true;
}

CFrameWnd::CFrameWnd() = default;

CFrameWnd::~CFrameWnd() = default;

void CFrameWnd::LoadFrameResources(std::uint32_t nIDResource) {
  // The menu came with the window and the icon with its class; the accelerators are translated
  // by the loop for the main window.
  if (HACCEL hAccel = MakeAccelerators(nIDResource); hAccel && !GetMainWindow()) SetMainAccelerators(hAccel);
}

NativeMenuBar* CFrameWnd::GetMenuBar() const { return GetWidget(); }

std::unique_ptr<NativeWidget> CFrameWnd::CreateWidget() {
  auto pWidget = CWnd::CreateWidget();
  if (m_nIDMenuResource != 0) pWidget->hMenu = MakeMenu(m_nIDMenuResource);
  m_pClient = pWidget.get();
  return pWidget;
}

bool CFrameWnd::EndModalLoops() {
  // The library's own dialogs, and the system's (the font and file dialogs, message boxes),
  // each cancelled.
  const bool bDialogs = !CDialog::RunningDialogs().empty();
  if (bDialogs) CDialog::EndAllDialogs();
  const bool bNative = CancelNativeModalLoops();
  return bDialogs || bNative;
}

}  // namespace ui
