#pragma once
// The program's resources, by id: strings, menus, accelerator tables, icons and dialog
// templates. The program adds them at start-up, before anything loads them. Window thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>


namespace ui {

// The library's own strings and the application title's id.
inline constexpr std::uint32_t AFX_IDS_APP_TITLE = 57344;
inline constexpr std::uint32_t IDP_FAILED_TO_CREATE_DOC = 61700;

// One menu item: a text ("&" marks the mnemonic, a tab starts the key's name) and the command
// it sends; a command of 0 is a separator.
struct MenuItem {
  std::string strText;
  std::uint32_t nID = 0;
};
struct MenuPopup {
  std::string strText;
  std::vector<MenuItem> items;
};
using MenuResource = std::vector<MenuPopup>;

// Accelerator flags: the key is a virtual key, with Shift, Ctrl, Alt.
inline constexpr std::uint8_t FVIRTKEY = 0x01;
inline constexpr std::uint8_t FSHIFT = 0x04;
inline constexpr std::uint8_t FCONTROL = 0x08;
inline constexpr std::uint8_t FALT = 0x10;

// Virtual keys this library maps; letters and digits are their upper-case characters.
inline constexpr std::uint16_t VK_BACK = 0x08;
inline constexpr std::uint16_t VK_INSERT = 0x2D;
inline constexpr std::uint16_t VK_DELETE = 0x2E;
inline constexpr std::uint16_t VK_F1 = 0x70;
inline constexpr std::uint16_t VK_F6 = 0x75;

struct ACCEL {
  std::uint8_t fVirt = FVIRTKEY;
  std::uint16_t key = 0;
  std::uint16_t cmd = 0;
};
using AcceleratorResource = std::vector<ACCEL>;

// A dialog's controls, placed in dialog units (a quarter of the font's average character
// width across, an eighth of its height down).
enum class DialogControlKind { Icon, LeftText, PushButton, DefaultPushButton };
struct DialogControl {
  DialogControlKind kind = DialogControlKind::LeftText;
  std::uint32_t nID = 0;
  std::string strText;          // text, or for an icon the icon resource's id in decimal
  int x = 0, y = 0, cx = 0, cy = 0;
};
struct DialogResource {
  std::string strCaption;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string strFontFace;
  int nPointSize = 8;
  std::vector<DialogControl> controls;
};

void AddStringResource(std::uint32_t nID, std::string strText);
void AddMenuResource(std::uint32_t nID, MenuResource menu);
void AddAcceleratorResource(std::uint32_t nID, AcceleratorResource table);
// An icon from image files (of several sizes), paths as Qt reads them (":/..." for a resource).
void AddIconResource(std::uint32_t nID, std::vector<std::string> files);
void AddDialogResource(std::uint32_t nID, DialogResource dialog);

// The string, or empty when there is none.
std::string LoadString(std::uint32_t nID);
const MenuResource* FindMenuResource(std::uint32_t nID);
const AcceleratorResource* FindAcceleratorResource(std::uint32_t nID);
const DialogResource* FindDialogResource(std::uint32_t nID);
// The icon's image files, or null when there is no such icon.
const std::vector<std::string>* FindIconResource(std::uint32_t nID);

}  // namespace ui
