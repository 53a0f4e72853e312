#pragma once
// The event log's views: CLogView shows a header band ("SAP Event Log" for CMyLog) across the
// top in the button-face colour with a sunken frame, and below it a list of at most
// m_nMaxLines lines, oldest first, scrolled so that the newest one shows. CMyLog is the view
// the application's template makes. Window thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "log/log_doc.h"
#include "platform/ui/dc.h"
#include "platform/ui/font.h"
#include "platform/ui/list_box.h"
#include "platform/ui/loop.h"
#include "platform/ui/logfont.h"
#include "platform/ui/view.h"


// The list's control id, and the commands of the Window menu.
inline constexpr std::uint32_t kLogListId = 999;
inline constexpr std::uint32_t ID_LOG_SET_FONT = 32768;
inline constexpr std::uint32_t ID_LOG_CLEAR = 32769;

class CLogView : public ui::CView, public CLogLineStore {
 public:
  // The brushes take the system colours of this moment; they are not renewed later.
  explicit CLogView(bool bKeepPlacement = true);
  ~CLogView() override;

  // After the library's first update: a view with m_bRemoveClose takes the close button off
  // its frame, then the frame's stored placement is restored where a frame is found.
  void OnInitialUpdate() override;
  // A line hint (kLineHint with a CLogLine) appends the line; every other hint is ignored.
  void OnUpdate(ui::CView* pSender, ui::LPARAM lHint, ui::CObject* pHint) override;
  // Paints the header band and lays the list out below it.
  void OnDraw(ui::CDC* pDC) override;

  // Writes the list's lines, oldest first, each followed by CR LF, to the file at the path.
  // The file there is replaced only once every line is written. On failure the user is told
  // "ERROR:  Cannot write output file rc = %d" with the file error's cause code, the
  // application's OutputMessage gets the same text, and the result is false.
  bool SaveLines(const std::string& strPathName) override;
  // Called when a line is double-clicked; does nothing here.
  virtual void OnLineDblClk();
  // Asked by Clear before the list is emptied; true here.
  virtual bool CanClear();

  // Makes the font from the description and gives it to the list, then repaints the header
  // band in it. Does nothing without a window.
  void SetLogFont(const ui::LOGFONT& lf, bool bInitial);

  static const ui::CRuntimeClass classCLogView;

 protected:
  // Creates the list over the whole client area, then the initial font.
  int OnCreate(ui::CREATESTRUCT* pcs);
  // The band and the list cover the view: nothing to erase.
  bool OnEraseBkgnd(ui::CDC* pDC);
  void OnClearCmd();
  // Lets the user choose the font, applies it and stores it in the registry.
  void OnSetFontCmd();
  // Keeps the frame's placement where a frame is found.
  void OnDestroy();
  // Passes the focus on to the list.
  void OnSetFocus(ui::CWnd* pOldWnd);
  void OnListDblClk();

  // The height of the header's lines in the font selected into the DC.
  int HeaderTextHeight(ui::CDC* pDC);
  // The font the list starts with: the stored one at the screen's resolution.
  ui::LOGFONT BuildInitialLogFont();
  // The frame whose placement is kept: the parent's parent, or the parent itself when it is a
  // top-level frame; none where windows are drawn off screen.
  ui::CWnd* FindPlacementFrame() const;
  // Once per view: a new or opened document (which runs the first update again) leaves the
  // window where the user has put it since.
  void RestorePlacement();
  // With m_bRemoveClose, takes the close button off the frame.
  void RemoveCloseButton();
  // After a change of font: lays the list out below the band's new height and, with auto-scroll,
  // scrolls the newest line into view.
  void KeepNewestLineInView();
  // Switches the list's redraw on again a moment after the first of a burst of lines, so that
  // the lines of a burst are painted once and no request waits for the paint of its own line.
  void ScheduleRedraw();

  const ui::MessageMap* GetMessageMap() const override;
  static const ui::MessageMap& ThisMessageMap();
  const ui::CommandMap* GetCommandMap() const override;
  static const ui::CommandMap& ThisCommandMap();

  ui::CListBox m_listBox;
  ui::CFont m_font;
  ui::CBrush m_brushFace;
  ui::CBrush m_brushHighlight;
  ui::CBrush m_brushShadow;
  // Lines taken as visible for the scroll rule: the whole client height (band included) over
  // the item height, minus 1; recomputed at every paint.
  int m_nVisibleLines = 0;
  // Line feeds start new header lines.
  std::string m_strHeader;
  bool m_bRemoveClose = true;
  // Extra styles OR'ed into the list's at creation.
  std::uint32_t m_dwListStyle = 0;
  bool m_bTimestamps = true;
  int m_nMaxLines = kLogMaxLines;
  bool m_bAutoScroll = true;
  // Switches the list's redraw on again; made at the first line. It goes with the view, so that
  // a redraw due after the view is gone never comes.
  std::unique_ptr<ui::WindowTimer> m_pRedrawTimer;
  // From the first line of a burst until its repaint: the list's redraw is off meanwhile.
  bool m_bRedrawDue = false;
  // The storage of the line the list dropped last, in which the next line is made.
  std::string m_strSpareLine;
  // Whether the frame's placement is kept across runs.
  bool m_bKeepPlacement;
  bool m_bPlacementRestored = false;
};

class CMyLog : public CLogView {
 public:
  // Header "SAP Event Log"; the frame keeps its close button.
  CMyLog();

  static const ui::CRuntimeClass classCMyLog;
};
