#pragma once
// The event log's documents: CLogDoc hands each line to its views and keeps its first title;
// CMyDoc is the one the application's template makes. The lines live in the views only: the
// documents store nothing. Window thread only.

#include <cstring>
#include <string>
#include <string_view>

#include "log/date_time.h"
#include "platform/ui/document.h"

// The hint value of a line handed to the views.
inline constexpr ui::LPARAM kLineHint = -1;

// The line cap of a log view, and so of the lines on their way to one (log_path.h).
inline constexpr int kLogMaxLines = 999;

// What a log document asks of its first view when it is saved: the view holds the lines.
class CLogLineStore {
 public:
  virtual ~CLogLineStore() = default;
  // Writes the lines to the file at the path; false on failure.
  virtual bool SaveLines(const std::string& strPathName) = 0;
};

// The hint object of a line: its text (m_nText bytes, a NUL after them) and the time it was
// logged.
class CLogLine final : public ui::CObject {
 public:
  CLogLine(const char* pszText, CTime tLogged)
      : m_pszText(pszText), m_nText(pszText ? std::strlen(pszText) : 0), m_tLogged(tLogged) {}
  CLogLine(std::string_view text, CTime tLogged) : m_pszText(text.data()), m_nText(text.size()), m_tLogged(tLogged) {}
  const char* m_pszText;
  std::size_t m_nText;
  CTime m_tLogged;
};

class CLogDoc : public ui::CDocument {
 public:
  CLogDoc();
  ~CLogDoc() override;

  // Takes the first non-empty title given and keeps it for good; later titles (a Save As's
  // file name among them) are ignored.
  void SetTitle(const std::string& strTitle) override;
  // A frame showing a plain log document cannot be closed by the user.
  bool CanCloseFrame(ui::CFrameWnd* pFrame) override;
  // The first view writes its lines to the file; false without a view. The modified flag is
  // left as it is.
  bool OnSaveDocument(const std::string& strPathName) override;

  // Hands one line to every view (hint kLineHint, a CLogLine as hint object). The time is
  // when the line was logged, which may be before the window thread gets to it. True.
  // A NUL follows the text (text.data()[text.size()]); a text without data is no line.
  virtual bool AddLine(std::string_view text, CTime tLogged);
  bool AddLine(const char* pszText, CTime tLogged);
  // The same for a line logged now.
  bool AddLine(const char* pszText);

  // The log document that the document is, or null; the answer for the document last asked
  // about is kept.
  static CLogDoc* FromDocument(ui::CDocument* pDoc);
  static const ui::CRuntimeClass classCLogDoc;

 protected:
  std::string m_strKeptTitle;
};

class CMyDoc : public CLogDoc {
 public:
  // Lets the frame close at once, without asking anything.
  bool CanCloseFrame(ui::CFrameWnd* pFrame) override;

  static const ui::CRuntimeClass classCMyDoc;
};
