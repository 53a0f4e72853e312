/*
 * Tracks the modal dialogs whose loops run and turns OK and Cancel commands into EndDialog calls.
 * A RunningDialog on the stack enters its dialog at the end of the list and its destructor removes
 * it, so nested loops leave the innermost dialog last.
 */
#include "platform/ui/dialog.h"

// The dialogs' platform-neutral part: the running list, the owner rule and the command
// handling of OK and Cancel. The backends make the dialog and run its loop.

#include <algorithm>

#include "platform/ui/app.h"
#include "platform/ui/dialog_backend.h"

namespace ui {

namespace {

std::vector<CDialog*>& Running() {
  static std::vector<CDialog*> dialogs;
  return dialogs;
}

}  // namespace

CWnd* DialogOwner(CWnd* pParentWnd) {
  if (pParentWnd) return pParentWnd;
  CWinApp* pApp = GetApp();
  return pApp ? pApp->m_pMainWnd : nullptr;
}

RunningDialog::RunningDialog(CDialog* pDialog) : m_pDialog(pDialog) { Running().push_back(pDialog); }

RunningDialog::~RunningDialog() { ForgetDialog(m_pDialog); }

void ForgetDialog(CDialog* pDialog) {
  auto& running = Running();
  // A dialog that is not listed changes nothing, so both the loop's guard and the dialog's
  // destructor may call this.
  running.erase(std::remove(running.begin(), running.end(), pDialog), running.end());
}

CDialog::CDialog(std::uint32_t nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

const std::vector<CDialog*>& CDialog::RunningDialogs() { return Running(); }

void CDialog::EndAllDialogs() {
  // Iterates over a copy, so a list that changes during the calls cannot invalidate the loop.
  const auto running = Running();
  for (CDialog* pDialog : running) pDialog->EndDialog(IDCANCEL);
}

bool CDialog::OnInitDialog() { return true; }

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

bool CDialog::OnCmdMsg(std::uint32_t nID, std::uint32_t nCode) {
  // A command that the base reports as handled does not reach OnOK or OnCancel.
  if (CWnd::OnCmdMsg(nID, nCode)) return true;
  if (nCode != CN_COMMAND) return false;
  if (nID == static_cast<std::uint32_t>(IDOK)) {
    OnOK();
    return true;
  }
  if (nID == static_cast<std::uint32_t>(IDCANCEL)) {
    OnCancel();
    return true;
  }
  return false;
}

}  // namespace ui
