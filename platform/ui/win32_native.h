#pragma once
// What the Win32 backend of this library shares among its sources: the objects behind the
// opaque handles of native.h. Windows only; nothing above platform/ui includes it.

// The library's headers come first: their names are the system's too, which windows.h makes
// macros of.
#include "platform/ui/app.h"
#include "platform/ui/dc.h"
#include "platform/ui/dialog.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/font.h"
#include "platform/ui/font_dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/list_box.h"
#include "platform/ui/logfont.h"
#include "platform/ui/placement.h"
#include "platform/ui/resources.h"
#include "platform/ui/sys_colors.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

#include <windows.h>

#include <string>

#undef CREATESTRUCT
#undef CreateDialog
#undef CreateFontIndirect
#undef DefWindowProc
#undef FindWindow
#undef LOGFONT
#undef MessageBox
#undef TabbedTextOut
#undef TEXTMETRIC
#undef GetTextMetrics
#undef SendMessage
#undef PostMessage
#undef LoadString
#undef LoadIcon
#undef GetWindowText
#undef SetWindowText
#undef DrawText
#undef CreateWindow
#undef RGB
#undef GetRValue
#undef GetGValue
#undef GetBValue

namespace ui {

// A window: the class it is made of, the styles it adds, and its handle once it exists.
struct Win32Window {
  std::string strClass;
  DWORD dwStyle = 0;
  DWORD dwExStyle = 0;
  HMENU hMenu = nullptr;
  HWND hWnd = nullptr;
};

struct Win32Notifier {};

struct Win32Font {
  HFONT hFont = nullptr;
};

// The class of the library's own windows, whose procedure routes to their CWnd.
const char* WindowClassName();
HINSTANCE Instance();
HWND WindowHandle(const CWnd* pWnd);
CWnd* WindowFromHandle(HWND hWnd);
// The accelerators that the loop translates for the main window; null for none.
void SetMainAccelerators(HACCEL hAccel);
// The owner of a common dialog: the parent's window, or else the main window's (null for none).
HWND CommonDialogOwner(const Win32Window* pParent);
// One message of the loop: accelerators first, then the window procedures. False on WM_QUIT.
bool PumpOneMessage(int* pnExitCode);

// Counts one modal loop of the system's own (a common dialog, a message box) for as long as it
// runs, so that a close of the frame ends it before the frame goes.
class NativeModalLoop {
 public:
  NativeModalLoop();
  ~NativeModalLoop();
  NativeModalLoop(const NativeModalLoop&) = delete;
  NativeModalLoop& operator=(const NativeModalLoop&) = delete;
};
// When such a loop runs, asks each enabled dialog of the thread to cancel, as Escape would, and
// returns true; the innermost loop is the one whose dialog is enabled.
bool CancelNativeModalLoops();

}  // namespace ui
