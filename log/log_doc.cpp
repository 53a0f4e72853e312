#include "log/log_doc.h"

#include <ctime>

#include "platform/ui/view.h"

const ui::CRuntimeClass CLogDoc::classCLogDoc = ui::MakeRuntimeClass<CLogDoc>("CLogDoc");
const ui::CRuntimeClass CMyDoc::classCMyDoc = ui::MakeRuntimeClass<CMyDoc>("CMyDoc");

CLogDoc::CLogDoc() = default;

namespace {

// FromDocument's last answer; a log document that goes takes itself out.
const ui::CDocument* g_pAskedDocument = nullptr;
CLogDoc* g_pFoundLogDocument = nullptr;

}  // namespace

CLogDoc::~CLogDoc() {
  if (g_pFoundLogDocument == this) {
    g_pAskedDocument = nullptr;
    g_pFoundLogDocument = nullptr;
  }
}

CLogDoc* CLogDoc::FromDocument(ui::CDocument* pDoc) {
  if (pDoc && pDoc == g_pAskedDocument) return g_pFoundLogDocument;
  CLogDoc* pLogDoc = dynamic_cast<CLogDoc*>(pDoc);
  // Only a log document is kept: it is the one that says when it goes.
  if (pLogDoc) {
    g_pAskedDocument = pDoc;
    g_pFoundLogDocument = pLogDoc;
  }
  return pLogDoc;
}

void CLogDoc::SetTitle(const std::string& strTitle) {
  if (!m_strKeptTitle.empty()) return;
  m_strKeptTitle = strTitle;
  CDocument::SetTitle(strTitle);
}

bool CLogDoc::CanCloseFrame(ui::CFrameWnd*) { return false; }

bool CLogDoc::OnSaveDocument(const std::string& strPathName) {
  if (GetViews().empty()) return false;
  auto* pView = dynamic_cast<CLogLineStore*>(GetViews().front());
  return pView && pView->SaveLines(strPathName);
}

bool CLogDoc::AddLine(const char* pszText, CTime tLogged) {
  return AddLine(pszText ? std::string_view(pszText) : std::string_view(), tLogged);
}

bool CLogDoc::AddLine(std::string_view text, CTime tLogged) {
  CLogLine line(text, tLogged);
  // One view, the usual case, is told directly: the library's round copies its list of views.
  if (const auto& views = GetViews(); views.size() == 1) {
    views.front()->OnUpdate(nullptr, kLineHint, &line);
  } else {
    UpdateAllViews(nullptr, kLineHint, &line);
  }
  return true;
}

bool CLogDoc::AddLine(const char* pszText) { return AddLine(pszText, std::time(nullptr)); }

bool CMyDoc::CanCloseFrame(ui::CFrameWnd*) { return true; }
