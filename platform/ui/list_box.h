#pragma once
// The list box: a child window holding a column of single-line texts in insertion order, in a
// Qt scroll area, with the list-box operations the event log uses. Window thread only.
//
// Texts are UTF-8 bytes; GetText gives back exactly the bytes added. The list scrolls by whole
// lines, shows no horizontal scroll bar (a long line is cut off at the right edge) and lets the
// user select one line. Its client area is the part that shows lines, without the scroll bar.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/font.h"
#include "platform/ui/window.h"

namespace ui {

// A double-click on a line is sent to the parent as WM_COMMAND (LBN_DBLCLK, the control's id)
// only with this style.
inline constexpr std::uint32_t LBS_NOTIFY = 0x0001;
// Tabs are expanded at stops every eight average character widths only with this style.
inline constexpr std::uint32_t LBS_USETABSTOPS = 0x0080;
// The list keeps exactly the height it is given (it always does here).
inline constexpr std::uint32_t LBS_NOINTEGRALHEIGHT = 0x0100;
// With WS_VSCROLL the scroll bar shows always, not only when the lines overflow.
inline constexpr std::uint32_t LBS_DISABLENOSCROLL = 0x1000;

inline constexpr int LB_ERR = -1;
inline constexpr int LB_ERRSPACE = -2;

inline constexpr std::uint16_t LBN_DBLCLK = 2;

class ListBoxWidget;

class CListBox : public CWnd {
 public:
  CListBox();
  ~CListBox() override;

  // Creates the list as a child of the parent at the rectangle (parent client coordinates).
  bool Create(std::uint32_t dwStyle, const CRect& rect, CWnd* pParentWnd, std::uint32_t nID);

  // The new line's index; LB_ERR without a window.
  int AddString(std::string_view text);
  int AddString(std::string&& text);
  int AddString(const char* pszText) { return AddString(std::string_view(pszText)); }
  int AddString(const std::string& text) { return AddString(std::string_view(text)); }
  // The number of lines left; LB_ERR for an index out of range.
  int DeleteString(int nIndex);
  // The same, and the line's text is moved into strTaken, so that a caller that adds lines as
  // fast as they are deleted makes the next one in storage the list had.
  int DeleteString(int nIndex, std::string& strTaken);
  void ResetContent();
  int GetCount() const;
  // The text's length in bytes and the text; LB_ERR for an index out of range.
  int GetText(int nIndex, std::string& strText) const;
  int GetTextLen(int nIndex) const;
  // The selected line, or LB_ERR when none is.
  int GetCurSel() const;

  // Every line has the height of the list's font.
  int GetItemHeight(int nIndex) const;
  // The line's rectangle in the client area, shown or not; LB_ERR for an index out of range.
  int GetItemRect(int nIndex, CRect* pRect) const;
  // The line at a client point; bOutside is true where the point shows no line, and then the
  // result is the nearest line.
  int ItemFromPoint(CPoint pt, bool& bOutside) const;
  // Makes the line the first shown; the list scrolls as far as it goes towards it. LB_ERR for
  // an index out of range.
  int SetTopIndex(int nIndex);
  // The first line shown.
  int GetTopIndex() const;

  // While redraw is off nothing of the list is repainted; switching it on repaints it once.
  void SetRedraw(bool bRedraw);
  // The list keeps a copy of the font; a null font gives the default.
  void SetFont(const CFont* pFont, bool bRedraw = true);

  // The part of the list that shows lines.
  NativeWidget* GetClientWidget() const override;

 protected:
  std::unique_ptr<NativeWidget> CreateWidget() override;

 private:
  friend class ListBoxWidget;
  void OnDoubleClick();
  ListBoxWidget* List() const;
};

}  // namespace ui
