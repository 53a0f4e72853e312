#include "log/log_doc.h"

#include <ctime>

#include "platform/ui/view.h"

const ui::CRuntimeClass CLogDoc::classCLogDoc = ui::MakeRuntimeClass<CLogDoc>("CLogDoc");
const ui::CRuntimeClass CMyDoc::classCMyDoc = ui::MakeRuntimeClass<CMyDoc>("CMyDoc");

CLogDoc::CLogDoc() = default;

CLogDoc::~CLogDoc() = default;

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
  CLogLine line(pszText, tLogged);
  UpdateAllViews(nullptr, kLineHint, &line);
  return true;
}

bool CLogDoc::AddLine(const char* pszText) { return AddLine(pszText, std::time(nullptr)); }

bool CMyDoc::CanCloseFrame(ui::CFrameWnd*) { return true; }
