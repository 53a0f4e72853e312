#include "platform/ui/frame.h"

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

}  // namespace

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
  if (CDialog::RunningDialogs().empty()) return false;
  CDialog::EndAllDialogs();
  return true;
}

}  // namespace ui
