/*
 * Fills the resource table with fixed data from which the main window and the about box are built.
 * The title, icon, menu and accelerators share the id IDR_MAINFRAME, so one id ties together what
 * belongs to the main frame, while the about box has its own. Menu items and keys carry command
 * ids, and the same id in both leads to the same command.
 */
#include "app/resource.h"

#include "channel/names.h"
#include "platform/ui/app.h"
#include "platform/ui/resources.h"

void AddAppResources() {
  using namespace ui;
  // Clients and a second instance find the running server by this exact window title, so it comes
  // from the shared constant.
  AddStringResource(IDR_MAINFRAME, channel::kServerTitle);
  AddStringResource(AFX_IDS_APP_TITLE, channel::kServerTitle);
  AddIconResource(IDR_MAINFRAME, {":/icons/orsap-server-48.png", ":/icons/orsap-server-256.png"});
  // An empty text with id 0 makes a separator. The text after the tab only shows the key; the
  // accelerator table below binds it.
  AddMenuResource(IDR_MAINFRAME, {
                                     {"&File",
                                      {{"&Save\tCtrl+S", ID_FILE_SAVE},
                                       {"Save &As...", ID_FILE_SAVE_AS},
                                       {"", 0},
                                       {"E&xit", ID_APP_EXIT}}},
                                     {"&Window", {{"&Set Font", ID_WINDOW_SETFONT}, {"&Clear", ID_WINDOW_CLEAR}}},
                                     {"&Help", {{"&About ORMEL SAP Server...", ID_APP_ABOUT}}},
                                 });
  // FVIRTKEY makes the key a virtual-key code, which for letters is the uppercase character.
  constexpr std::uint8_t kCtrl = FVIRTKEY | FCONTROL;
  constexpr std::uint8_t kShift = FVIRTKEY | FSHIFT;
  constexpr std::uint8_t kAlt = FVIRTKEY | FALT;
  AddAcceleratorResource(IDR_MAINFRAME, {
                                            {kCtrl, 'N', ID_FILE_NEW},
                                            {kCtrl, 'O', ID_FILE_OPEN},
                                            {kCtrl, 'S', ID_FILE_SAVE},
                                            {kCtrl, 'P', ID_FILE_PRINT},
                                            {kCtrl, 'Z', ID_EDIT_UNDO},
                                            {kAlt, VK_BACK, ID_EDIT_UNDO},
                                            {kCtrl, 'X', ID_EDIT_CUT},
                                            {kShift, VK_DELETE, ID_EDIT_CUT},
                                            {kCtrl, 'C', ID_EDIT_COPY},
                                            {kCtrl, VK_INSERT, ID_EDIT_COPY},
                                            {kCtrl, 'V', ID_EDIT_PASTE},
                                            {kShift, VK_INSERT, ID_EDIT_PASTE},
                                            {FVIRTKEY, VK_F6, ID_NEXT_PANE},
                                            {kShift, VK_F6, ID_PREV_PANE},
                                        });
  // Position and size are in dialog units: the button spans 234 to 266 of the 274 across. The
  // icon's "2" matches the value of IDR_MAINFRAME.
  AddDialogResource(IDD_ABOUTBOX,
                    {"About ORMEL SAP Server",
                     34,
                     22,
                     274,
                     43,
                     "MS Sans Serif",
                     8,
                     {
                         {DialogControlKind::Icon, 0, "2", 6, 10, 18, 20},
                         {DialogControlKind::LeftText, 0, "ORMEL Service Advertising Protocol Server Ver. 1.1", 34, 9,
                          176, 11},
                         {DialogControlKind::DefaultPushButton, static_cast<std::uint32_t>(IDOK), "OK", 234, 9, 32, 14},
                     }});
}
