#include "platform/ui/dialog.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/app.h"
#include "platform/ui/dialog_backend.h"
#include "platform/ui/resources.h"
#include "platform/ui/win32_native.h"

// Modal dialogs of the system, made from an in-memory dialog template built from the dialog
// resource; the system lays them out in dialog units of their font and runs their loop.

namespace ui {

namespace {

// The system's window of each running dialog.
std::map<const CDialog*, HWND>& Handles() {
  static std::map<const CDialog*, HWND> handles;
  return handles;
}

// A dialog template: DLGTEMPLATE, its menu, class, caption and font, then each item's
// DLGITEMTEMPLATE with its class, text and creation data, each item on a DWORD boundary.
class TemplateWriter {
 public:
  void Word(WORD w) { m_words.push_back(w); }
  void Dword(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
  }
  void Text(const std::string& text) {
    std::vector<wchar_t> wide(text.size() + 1);
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    for (int i = 0; i + 1 < n; ++i) Word(static_cast<WORD>(wide[static_cast<std::size_t>(i)]));
    Word(0);
  }
  void Align() {
    if (m_words.size() % 2) Word(0);
  }
  const DLGTEMPLATE* Data() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

 private:
  std::vector<WORD> m_words;
};

void WriteTemplate(TemplateWriter& w, const DialogResource& r) {
  w.Dword(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  w.Dword(0);
  w.Word(static_cast<WORD>(r.controls.size()));
  w.Word(static_cast<WORD>(r.x));
  w.Word(static_cast<WORD>(r.y));
  w.Word(static_cast<WORD>(r.cx));
  w.Word(static_cast<WORD>(r.cy));
  w.Word(0);  // no menu
  w.Word(0);  // the system's dialog class
  w.Text(r.strCaption);
  w.Word(static_cast<WORD>(r.nPointSize));
  w.Text(r.strFontFace);
  for (const DialogControl& c : r.controls) {
    w.Align();
    DWORD style = WS_CHILD | WS_VISIBLE;
    WORD nClass = 0x0082;  // static
    switch (c.kind) {
      case DialogControlKind::Icon:
        style |= SS_ICON;
        break;
      case DialogControlKind::LeftText:
        style |= SS_LEFT;
        break;
      case DialogControlKind::PushButton:
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        nClass = 0x0080;
        break;
      case DialogControlKind::DefaultPushButton:
        style |= BS_DEFPUSHBUTTON | WS_TABSTOP;
        nClass = 0x0080;
        break;
    }
    w.Dword(style);
    w.Dword(0);
    w.Word(static_cast<WORD>(c.x));
    w.Word(static_cast<WORD>(c.y));
    w.Word(static_cast<WORD>(c.cx));
    w.Word(static_cast<WORD>(c.cy));
    w.Word(c.nID == 0 ? static_cast<WORD>(0xFFFF) : static_cast<WORD>(c.nID));
    w.Word(0xFFFF);
    w.Word(nClass);
    std::uint32_t nIcon = 0;
    const char* const pEnd = c.strText.data() + c.strText.size();
    const auto parsed = std::from_chars(c.strText.data(), pEnd, nIcon);
    if (c.kind == DialogControlKind::Icon && parsed.ec == std::errc() && parsed.ptr == pEnd && nIcon <= 0xFFFF) {
      // The icon by its resource id.
      w.Word(0xFFFF);
      w.Word(static_cast<WORD>(nIcon));
    } else if (c.kind == DialogControlKind::Icon) {
      // A text that names no icon leaves the place empty, as a missing icon does.
      w.Text("");
    } else {
      w.Text(c.strText);
    }
    w.Word(0);  // no creation data
  }
}

INT_PTR CALLBACK DialogProcedure(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
  if (nMessage == WM_INITDIALOG) {
    ::SetWindowLongPtrA(hWnd, DWLP_USER, lParam);
    auto* pDialog = reinterpret_cast<CDialog*>(lParam);
    Handles()[pDialog] = hWnd;
    return pDialog->OnInitDialog() ? TRUE : FALSE;
  }
  auto* pDialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hWnd, DWLP_USER));
  if (!pDialog) return FALSE;
  if (nMessage == WM_COMMAND) {
    pDialog->WindowProc(WM_COMMAND, wParam, lParam);
    return TRUE;
  }
  if (nMessage == WM_CLOSE) {
    pDialog->OnCancel();
    return TRUE;
  }
  return FALSE;
}

}  // namespace

HWND CommonDialogOwner(const Win32Window* pParent) {
  if (pParent && pParent->hWnd) return pParent->hWnd;
  return WindowHandle(DialogOwner(nullptr));
}

CDialog::~CDialog() {
  ForgetDialog(this);
  Handles().erase(this);
}

NativeDialog* CDialog::GetDialog() const { return GetWidget(); }

std::unique_ptr<NativeWidget> CDialog::CreateWidget() { return CWnd::CreateWidget(); }

void CDialog::BuildFromResource(const CWnd*) {}

std::intptr_t CDialog::DoModal() {
  const DialogResource* pResource = FindDialogResource(m_nIDTemplate);
  if (!pResource) return -1;
  CWnd* pOwner = DialogOwner(m_pParentWnd);
  TemplateWriter writer;
  WriteTemplate(writer, *pResource);
  m_nResult = -1;
  INT_PTR nResult = -1;
  {
    const RunningDialog running(this);
    nResult = ::DialogBoxIndirectParamA(Instance(), writer.Data(), WindowHandle(pOwner), DialogProcedure,
                                        reinterpret_cast<LPARAM>(this));
  }
  Handles().erase(this);
  return nResult;
}

void CDialog::EndDialog(int nResult) {
  m_nResult = nResult;
  if (auto it = Handles().find(this); it != Handles().end()) ::EndDialog(it->second, nResult);
}

}  // namespace ui
