#include "log/log_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "log/date_time.h"
#include "log/log_doc.h"
#include "log/log_path.h"
#include "log/log_settings.h"
#include "log/output_message.h"
#include "log/save_lines.h"
#include "platform/ui/app.h"
#include "platform/ui/font_dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/loop.h"
#include "platform/ui/placement.h"
#include "platform/ui/sys_colors.h"

namespace {

// The height of one line of the selected font. Every line of a font has the same height: none
// is laid out to learn it.
int LineHeight(const ui::CDC* pDC) {
  ui::TEXTMETRIC metrics;
  pDC->GetTextMetrics(&metrics);
  return metrics.tmHeight;
}

}  // namespace

const ui::CRuntimeClass CLogView::classCLogView = ui::MakeRuntimeClass<CLogView>("CLogView");
const ui::CRuntimeClass CMyLog::classCMyLog = ui::MakeRuntimeClass<CMyLog>("CMyLog");

CLogView::CLogView(bool bKeepPlacement)
    : m_brushFace(ui::GetSysColor(ui::COLOR_BTNFACE)),
      m_brushHighlight(ui::GetSysColor(ui::COLOR_BTNHIGHLIGHT)),
      m_brushShadow(ui::GetSysColor(ui::COLOR_BTNSHADOW)),
      m_bKeepPlacement(bKeepPlacement) {}

CLogView::~CLogView() = default;

const ui::MessageMap& CLogView::ThisMessageMap() {
  static const ui::MessageMap map{&CView::ThisMessageMap(),
                                  {ui::MapCreate(&CLogView::OnCreate), ui::MapEraseBkgnd(&CLogView::OnEraseBkgnd),
                                   ui::MapDestroy(&CLogView::OnDestroy), ui::MapSetFocus(&CLogView::OnSetFocus)}};
  return map;
}

const ui::MessageMap* CLogView::GetMessageMap() const { return &ThisMessageMap(); }

const ui::CommandMap& CLogView::ThisCommandMap() {
  static const ui::CommandMap map{&CView::ThisCommandMap(),
                                  {ui::MapCommand(ID_LOG_SET_FONT, &CLogView::OnSetFontCmd),
                                   ui::MapCommand(ID_LOG_CLEAR, &CLogView::OnClearCmd),
                                   ui::MapControlNotify(ui::LBN_DBLCLK, kLogListId, &CLogView::OnListDblClk)}};
  return map;
}

const ui::CommandMap* CLogView::GetCommandMap() const { return &ThisCommandMap(); }

int CLogView::OnCreate(ui::CREATESTRUCT* pcs) {
  if (CView::OnCreate(pcs) == -1) return -1;
  ui::CRect rect;
  GetClientRect(&rect);
  m_listBox.Create(m_dwListStyle | ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_VSCROLL | ui::LBS_DISABLENOSCROLL |
                       ui::LBS_NOINTEGRALHEIGHT | ui::LBS_USETABSTOPS | ui::LBS_NOTIFY,
                   rect, this, kLogListId);
  const int nItemHeight = m_listBox.GetItemHeight(0);
  m_nVisibleLines = nItemHeight > 0 ? rect.Height() / nItemHeight - 1 : 0;
  SetLogFont(BuildInitialLogFont(), true);
  // A child that covers its parent whole keeps the parent from ever being painted here, so
  // the first layout below the band cannot wait for the first paint.
  ui::CClientDC dc(this);
  dc.SelectObject(&m_font);
  const int t = HeaderTextHeight(&dc);
  m_listBox.SetWindowPos(0, t + 8, rect.Width(), rect.Height() - t - 8, ui::SWP_NOZORDER);
  return 0;
}

int CLogView::HeaderTextHeight(ui::CDC* pDC) {
  const int nLineHeight = LineHeight(pDC);
  const int nHeaderLines = 1 + static_cast<int>(std::count(m_strHeader.begin(), m_strHeader.end(), '\n'));
  return nLineHeight * nHeaderLines;
}

ui::LOGFONT CLogView::BuildInitialLogFont() {
  ui::CClientDC dc(this);
  return ReadLogFontSettings(dc.GetDeviceCaps(ui::LOGPIXELSY));
}

void CLogView::OnSetFontCmd() {
  ui::LOGFONT lf;
  m_font.GetLogFont(&lf);
  const ui::CWnd* pMain = ui::GetApp() ? ui::GetApp()->m_pMainWnd : nullptr;
  ui::CFontDialog dialog(&lf, pMain ? pMain->GetWidget() : nullptr);
  if (dialog.DoModal() != ui::IDOK) return;
  // The window may have gone while the dialog ran (a client's Deregister closes it).
  if (!IsWindow()) return;
  SetLogFont(dialog.m_lf, false);
  WriteLogFontSettings(dialog.m_lf, dialog.GetSize());
}

bool CLogView::SaveLines(const std::string& strPathName) {
  const FileCause cause = WriteLogLines(strPathName, m_listBox.GetCount(), [this](int i) {
    std::string strLine;
    m_listBox.GetText(i, strLine);
    return strLine;
  });
  if (cause == FileCause::None) return true;
  const int nCause = static_cast<int>(cause);
  ReportOutputMessage("ERROR:  Cannot write output file rc = %d", nCause);
  char szMessage[64];
  std::snprintf(szMessage, sizeof szMessage, "ERROR:  Cannot write output file rc = %d", nCause);
  ui::ShowMessageBox(szMessage, ui::MB_OK | ui::MB_ICONEXCLAMATION);
  return false;
}

ui::CWnd* CLogView::FindPlacementFrame() const {
  // Where nobody sees the window, its placement means nothing, and must not replace the one
  // kept from a run on a display.
  if (ui::IsHeadless()) return nullptr;
  ui::CWnd* pParent = GetParent();
  if (!pParent) return nullptr;
  // A top-level frame is its own placement's window.
  return pParent->GetParent() ? pParent->GetParent() : pParent;
}

void CLogView::RestorePlacement() {
  const std::string strSize = ReadPlacementText();
  if (!m_bKeepPlacement || strSize.empty() || m_bPlacementRestored) return;
  ui::CWnd* pFrame = FindPlacementFrame();
  if (!pFrame) return;
  m_bPlacementRestored = true;
  // A text that the program did not write, or a place on no screen (of a monitor since
  // unplugged), would lose the window: the platform places it instead.
  if (!IsStoredPlacementText(strSize)) return;
  ui::WINDOWPLACEMENT wp;
  wp.length = sizeof wp;
  if (!ui::GetWindowPlacement(pFrame, &wp)) return;
  ParsePlacementText(strSize, wp);
  if (!ui::IsOnScreen(wp.rcNormalPosition)) return;
  // A window that starts minimised would show nothing of the log.
  if (wp.showCmd == ui::SW_SHOWMINIMIZED) wp.showCmd = ui::SW_SHOWNORMAL;
  ui::SetWindowPlacement(pFrame, &wp);
}

void CLogView::OnDestroy() {
  CView::OnDestroy();
  if (!m_bKeepPlacement) return;
  ui::CWnd* pFrame = FindPlacementFrame();
  if (!pFrame) return;
  ui::WINDOWPLACEMENT wp;
  wp.length = sizeof wp;
  if (ui::GetWindowPlacement(pFrame, &wp)) WritePlacementText(FormatPlacementText(wp));
}

void CLogView::SetLogFont(const ui::LOGFONT& lf, bool bInitial) {
  if (!IsWindow()) return;
  // Also with the flag initial: a font made before is replaced, never leaked or kept.
  m_font.DeleteObject();
  m_font.CreateFontIndirect(&lf);
  m_listBox.SetFont(&m_font, true);
  // The header band: the view above the list.
  ui::CRect rect;
  GetClientRect(&rect);
  if (m_listBox.IsWindow()) {
    ui::CRect list;
    m_listBox.GetRectInParent(&list);
    rect.bottom = std::max(rect.top, list.top);
  }
  if (rect.IsRectEmpty()) GetClientRect(&rect);
  InvalidateRect(rect, true);
  if (!bInitial) KeepNewestLineInView();
}

void CLogView::KeepNewestLineInView() {
  // The band's new height moves the list at once, not at the next paint, so that the scroll
  // below is made for the height the list will have.
  ui::CRect client;
  GetClientRect(&client);
  ui::CClientDC dc(this);
  dc.SelectObject(&m_font);
  const int t = HeaderTextHeight(&dc);
  m_listBox.SetWindowPos(0, t + 8, client.Width(), client.Height() - t - 8, ui::SWP_NOZORDER);
  const int nItemHeight = m_listBox.GetItemHeight(0);
  if (nItemHeight > 0) m_nVisibleLines = client.Height() / nItemHeight - 1;
  // Lines of another height leave the top line where it was, and the newest one may fall out
  // of view: the list scrolls as far as it goes towards it.
  const int n = m_listBox.GetCount();
  if (m_bAutoScroll && n > 0) m_listBox.SetTopIndex(n - 1);
}

bool CLogView::OnEraseBkgnd(ui::CDC*) { return true; }

void CLogView::OnDraw(ui::CDC* pDC) {
  ui::CRect client;
  GetClientRect(&client);
  const int w = client.Width();
  const int h = client.Height();

  ui::CFont* pOldFont = pDC->SelectObject(&m_font);
  const int t = HeaderTextHeight(pDC);
  const int nLineHeight = LineHeight(pDC);

  ui::CBrush* pOldBrush = pDC->SelectObject(&m_brushFace);
  pDC->PatBlt(0, 0, w, t + 8, ui::PATCOPY);
  pDC->SelectObject(&m_brushHighlight);
  pDC->PatBlt(2, t + 5, w - 6, 1, ui::PATCOPY);
  pDC->PatBlt(w - 4, 2, 1, t + 4, ui::PATCOPY);
  pDC->SelectObject(&m_brushShadow);
  pDC->PatBlt(2, 2, w - 5, 1, ui::PATCOPY);
  pDC->PatBlt(2, 2, 1, t + 4, ui::PATCOPY);
  pDC->SelectObject(pOldBrush);

  pDC->SetBkColor(ui::GetSysColor(ui::COLOR_BTNFACE));
  pDC->SetTextColor(ui::GetSysColor(ui::COLOR_BTNTEXT));
  pDC->IntersectClipRect(4, 3, w - 5, t + 5);
  if (!m_strHeader.empty()) {
    std::size_t start = 0;
    for (int i = 0;; ++i) {
      const std::size_t end = m_strHeader.find('\n', start);
      const std::string_view line = std::string_view(m_strHeader).substr(start, end - start);
      pDC->TabbedTextOut(4, 3 + i * nLineHeight, line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  pDC->SelectObject(pOldFont);

  m_listBox.SetWindowPos(0, t + 8, w, h - t - 8, ui::SWP_NOZORDER);
  const int nItemHeight = m_listBox.GetItemHeight(0);
  if (nItemHeight > 0) m_nVisibleLines = h / nItemHeight - 1;
}

void CLogView::OnUpdate(ui::CView*, ui::LPARAM lHint, ui::CObject* pHint) {
  if (lHint != kLineHint) return;
  // The exact type is asked for: a cast that searches the hierarchy costs more than the append.
  const auto* pLine = pHint && typeid(*pHint) == typeid(CLogLine) ? static_cast<const CLogLine*>(pHint) : nullptr;
  // No line is added once the list is gone.
  if (!pLine || !pLine->m_pszText || !m_listBox.IsWindow()) return;

  const std::size_t nText = pLine->m_nText;
  // Made in the storage of the line the list dropped last, once the list is full: a full log
  // then adds a line without allocating one.
  std::string strLine = std::move(m_strSpareLine);
  strLine.clear();
  // Room for a timestamp of any region and the text, so that the line is made in one piece.
  strLine.reserve(nText + 48);
  if (m_bTimestamps) {
    AppendDateTime(strLine, pLine->m_tLogged, 5, 4, ' ');
    strLine += "  ";
  }
  strLine.append(pLine->m_pszText, nText);
  MirrorLogLine(strLine);

  // Redraw stays off from the first line of a burst until its repaint is due.
  if (!m_bRedrawDue) m_listBox.SetRedraw(false);
  m_listBox.AddString(std::move(strLine));
  const int n = m_listBox.GetCount();
  int nLeft = n;
  if (n > m_nMaxLines) nLeft = m_listBox.DeleteString(0, m_strSpareLine);
  if (m_bAutoScroll && m_nVisibleLines < n) {
    // A request past the last line (a view too short for three lines) scrolls to the end.
    const int nLast = nLeft - 1;
    m_listBox.SetTopIndex(std::clamp(n - m_nVisibleLines + 2, 0, std::max(nLast, 0)));
  }
  ScheduleRedraw();
}

void CLogView::ScheduleRedraw() {
  // A burst's paint may come this late; a person sees no difference.
  constexpr int kRedrawDelayMs = 33;
  if (m_bRedrawDue) return;
  if (!m_pRedrawTimer) {
    // Switching redraw on repaints what changed meanwhile, once.
    m_pRedrawTimer = std::make_unique<ui::WindowTimer>([this] {
      m_bRedrawDue = false;
      m_listBox.SetRedraw(true);
    });
  }
  m_pRedrawTimer->Start(kRedrawDelayMs);
  m_bRedrawDue = true;
}

void CLogView::OnInitialUpdate() {
  CView::OnInitialUpdate();
  RemoveCloseButton();
  RestorePlacement();
}

void CLogView::RemoveCloseButton() {
  if (!m_bRemoveClose) return;
  if (ui::CWnd* pParent = GetParent()) pParent->RemoveCloseCommand();
}

void CLogView::OnClearCmd() {
  if (CanClear()) m_listBox.ResetContent();
}

void CLogView::OnSetFocus(ui::CWnd* pOldWnd) {
  CView::OnSetFocus(pOldWnd);
  m_listBox.SetFocus();
}

void CLogView::OnListDblClk() { OnLineDblClk(); }

void CLogView::OnLineDblClk() {}

bool CLogView::CanClear() { return true; }

CMyLog::CMyLog() : CLogView(true) {
  m_strHeader = "SAP Event Log";
  m_bRemoveClose = false;
}
