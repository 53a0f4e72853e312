#pragma once
// The list box: a column of single-line texts in insertion order over a Qt list view, with the
// list-box operations the event log uses. Window thread only.
//
// Texts are UTF-8 bytes; GetText gives back exactly the bytes added. The list scrolls by whole
// lines, shows no horizontal scroll bar (a long line is cut off at the right edge) and lets the
// user select one line.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <QPointer>

#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"

class QWidget;

namespace ui {

inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_BORDER = 0x00800000;
inline constexpr std::uint32_t WS_VSCROLL = 0x00200000;

// Double-clicks are reported only with this style.
inline constexpr std::uint32_t LBS_NOTIFY = 0x0001;
// Tabs are expanded at stops every eight average character widths only with this style.
inline constexpr std::uint32_t LBS_USETABSTOPS = 0x0080;
// The list keeps exactly the height it is given (it always does here).
inline constexpr std::uint32_t LBS_NOINTEGRALHEIGHT = 0x0100;
// With WS_VSCROLL the scroll bar shows always, not only when the lines overflow.
inline constexpr std::uint32_t LBS_DISABLENOSCROLL = 0x1000;

inline constexpr int LB_ERR = -1;
inline constexpr int LB_ERRSPACE = -2;

// Notification codes.
inline constexpr std::uint16_t LBN_DBLCLK = 2;

class ListBoxWidget;

class CListBox {
 public:
  CListBox();
  ~CListBox();
  CListBox(const CListBox&) = delete;
  CListBox& operator=(const CListBox&) = delete;

  // Creates the list inside the parent widget at the rectangle (parent coordinates); false
  // when it exists already or there is no parent.
  bool Create(std::uint32_t dwStyle, const CRect& rect, QWidget* pParent, int nID);
  void DestroyWindow();
  bool IsWindow() const;
  int GetDlgCtrlID() const { return m_nID; }

  // Called with the notification code when the user double-clicks a line (LBS_NOTIFY only).
  void SetNotifyHandler(std::function<void(int nID, std::uint16_t nCode)> handler);

  // The new line's index; LB_ERR without a window.
  int AddString(std::string_view text);
  // The number of lines left; LB_ERR for an index out of range.
  int DeleteString(int nIndex);
  void ResetContent();
  int GetCount() const;
  // The text's length in bytes and the text; LB_ERR for an index out of range.
  int GetText(int nIndex, std::string& strText) const;
  int GetTextLen(int nIndex) const;
  // The selected line, or LB_ERR when none is.
  int GetCurSel() const;

  // Every line has the height of the list's font.
  int GetItemHeight(int nIndex) const;
  // Asks for the line to be the first shown; the list scrolls as far as it goes towards it.
  // LB_ERR for an index out of range. Takes effect once the list has laid out its lines.
  int SetTopIndex(int nIndex);
  // The first line shown, after any pending layout.
  int GetTopIndex() const;

  // While redraw is off nothing of the list is repainted; switching it on repaints it once.
  void SetRedraw(bool bRedraw);
  void Invalidate();
  // The list keeps a copy of the font; a null font gives the default.
  void SetFont(const CFont* pFont, bool bRedraw = true);

  // Moves and sizes the list (parent coordinates); its Z order stays.
  void MoveWindow(int x, int y, int nWidth, int nHeight);
  // The list's rectangle in its parent's coordinates.
  CRect GetWindowRect() const;
  // The rectangle inside the list that shows lines, at (0, 0).
  CRect GetClientRect() const;
  void SetFocus();

  // The Qt widget, for the library and tests.
  QWidget* GetWidget() const;

 private:
  // The parent widget owns the list too; this goes null when the parent deletes it.
  QPointer<ListBoxWidget> m_pList;
  int m_nID = 0;
  std::uint32_t m_dwStyle = 0;
  std::function<void(int, std::uint16_t)> m_notify;
};

}  // namespace ui
