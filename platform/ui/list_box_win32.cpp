#include "platform/ui/list_box.h"

#include "platform/ui/win32_native.h"

// The system's LISTBOX control. Its notifications reach the parent's procedure as WM_COMMAND.

namespace ui {

namespace {

LRESULT Send(const CListBox* pList, UINT nMessage, WPARAM wParam = 0, LPARAM lParam = 0) {
  HWND hWnd = WindowHandle(pList);
  return hWnd ? ::SendMessageA(hWnd, nMessage, wParam, lParam) : LB_ERR;
}

}  // namespace

CListBox::CListBox() = default;

CListBox::~CListBox() = default;

ListBoxWidget* CListBox::List() const { return nullptr; }

NativeWidget* CListBox::GetClientWidget() const { return GetWidget(); }

std::unique_ptr<NativeWidget> CListBox::CreateWidget() {
  auto pWidget = std::make_unique<Win32Window>();
  pWidget->strClass = "LISTBOX";
  pWidget->dwExStyle = WS_EX_CLIENTEDGE;
  // Implied by a list that draws its own texts; said, so that other processes get the texts
  // of LB_GETTEXT copied across.
  pWidget->dwStyle = LBS_HASSTRINGS;
  return pWidget;
}

bool CListBox::Create(std::uint32_t dwStyle, const CRect& rect, CWnd* pParentWnd, std::uint32_t nID) {
  return CWnd::Create(std::string(), dwStyle, rect, pParentWnd, nID);
}

void CListBox::OnDoubleClick() {}

int CListBox::AddString(std::string_view text) {
  const std::string line(text);
  return static_cast<int>(Send(this, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str())));
}

int CListBox::AddString(std::string&& text) { return AddString(std::string_view(text)); }

int CListBox::DeleteString(int nIndex) {
  return static_cast<int>(Send(this, LB_DELETESTRING, static_cast<WPARAM>(nIndex)));
}

// The control keeps texts of its own, which it cannot hand over: the caller's storage stays
// its own, emptied.
int CListBox::DeleteString(int nIndex, std::string& strTaken) {
  strTaken.clear();
  return DeleteString(nIndex);
}

void CListBox::ResetContent() { Send(this, LB_RESETCONTENT); }

int CListBox::GetCount() const { return static_cast<int>(Send(this, LB_GETCOUNT)); }

int CListBox::GetText(int nIndex, std::string& strText) const {
  const int nLength = GetTextLen(nIndex);
  if (nLength < 0) return LB_ERR;
  std::string text(static_cast<std::size_t>(nLength) + 1, '\0');
  const auto n = static_cast<int>(Send(this, LB_GETTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(text.data())));
  if (n < 0) return LB_ERR;
  text.resize(static_cast<std::size_t>(n));
  strText = std::move(text);
  return n;
}

int CListBox::GetTextLen(int nIndex) const {
  return static_cast<int>(Send(this, LB_GETTEXTLEN, static_cast<WPARAM>(nIndex)));
}

int CListBox::GetCurSel() const { return static_cast<int>(Send(this, LB_GETCURSEL)); }

int CListBox::GetItemHeight(int nIndex) const {
  return static_cast<int>(Send(this, LB_GETITEMHEIGHT, static_cast<WPARAM>(nIndex)));
}

int CListBox::GetItemRect(int nIndex, CRect* pRect) const {
  ::RECT r{};
  if (Send(this, LB_GETITEMRECT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&r)) == LB_ERR) return LB_ERR;
  *pRect = CRect{r.left, r.top, r.right, r.bottom};
  return 0;
}

int CListBox::ItemFromPoint(CPoint pt, bool& bOutside) const {
  const auto result = static_cast<DWORD>(Send(this, LB_ITEMFROMPOINT, 0, MAKELPARAM(pt.x, pt.y)));
  bOutside = HIWORD(result) != 0;
  return LOWORD(result);
}

int CListBox::SetTopIndex(int nIndex) {
  return static_cast<int>(Send(this, LB_SETTOPINDEX, static_cast<WPARAM>(nIndex)));
}

int CListBox::GetTopIndex() const { return static_cast<int>(Send(this, LB_GETTOPINDEX)); }

// The system repaints nothing when redraw comes on again; what changed meanwhile is repainted
// here, once.
void CListBox::SetRedraw(bool bRedraw) {
  Send(this, WM_SETREDRAW, bRedraw ? TRUE : FALSE);
  if (bRedraw) {
    if (HWND hWnd = WindowHandle(this)) ::InvalidateRect(hWnd, nullptr, FALSE);
  }
}

void CListBox::SetFont(const CFont* pFont, bool bRedraw) {
  HFONT hFont = pFont && pFont->IsCreated() ? pFont->GetQFont().hFont : nullptr;
  Send(this, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), bRedraw ? TRUE : FALSE);
}

}  // namespace ui
