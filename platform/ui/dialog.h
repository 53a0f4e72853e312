#pragma once
// Modal dialogs, built from a dialog resource and laid out in dialog units of the
// dialog's font, owned by their parent or else the main window. While one runs, requests from
// other processes are served and painting goes on; a close of the main window ends it first.
// Window thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/window.h"


namespace ui {

class CDialog : public CWnd {
 public:
  explicit CDialog(std::uint32_t nIDTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  // Shows the dialog and runs its loop until EndDialog; the result given to EndDialog, or -1
  // when the dialog cannot be made.
  virtual std::intptr_t DoModal();
  void EndDialog(int nResult);

  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  // The dialogs running now, innermost last.
  static const std::vector<CDialog*>& RunningDialogs();
  // Ends every running modal dialog with IDCANCEL.
  static void EndAllDialogs();

  NativeDialog* GetDialog() const;

 protected:
  std::unique_ptr<NativeWidget> CreateWidget() override;
  bool OnCmdMsg(std::uint32_t nID, std::uint32_t nCode = CN_COMMAND) override;

 private:
  // Lays the dialog out from its resource, placed from the owner's client area (none: where
  // the system puts it).
  void BuildFromResource(const CWnd* pOwner);

  std::uint32_t m_nIDTemplate;
  CWnd* m_pParentWnd;
  int m_nResult = -1;
};

}  // namespace ui
