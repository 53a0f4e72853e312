#pragma once
// What the backends of the dialogs (dialog.cpp, dialog_win32.cpp) take from their shared part
// (dialog_base.cpp); only the library's own sources include this.

namespace ui {

class CDialog;
class CWnd;

// The window that owns a dialog: its parent, or else the main window (null for none).
CWnd* DialogOwner(CWnd* pParentWnd);

// Lists the dialog among the running ones while its loop runs.
class RunningDialog {
 public:
  explicit RunningDialog(CDialog* pDialog);
  ~RunningDialog();
  RunningDialog(const RunningDialog&) = delete;
  RunningDialog& operator=(const RunningDialog&) = delete;

 private:
  CDialog* m_pDialog;
};

// Takes a dialog that goes away off the running list.
void ForgetDialog(CDialog* pDialog);

}  // namespace ui
