#include "platform/ui/resources.h"

// The resources as tables, the same on every platform. How an icon is drawn is the backend's:
// on Linux from the files (icon.cpp), on Windows from the program's own icon resource.

#include <map>

namespace ui {

namespace {

struct Table {
  std::map<std::uint32_t, std::string> strings;
  std::map<std::uint32_t, MenuResource> menus;
  std::map<std::uint32_t, AcceleratorResource> accelerators;
  std::map<std::uint32_t, std::vector<std::string>> icons;
  std::map<std::uint32_t, DialogResource> dialogs;
};

Table& Resources() {
  static Table table;
  return table;
}

// The library's own texts, which a program's string table may replace.
const char* LibraryString(std::uint32_t nID) {
  switch (nID) {
    case IDP_FAILED_TO_CREATE_DOC:
      return "Failed to create empty document.";
    default:
      return nullptr;
  }
}

template <class Map>
const typename Map::mapped_type* Find(const Map& map, std::uint32_t nID) {
  const auto it = map.find(nID);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

void AddStringResource(std::uint32_t nID, std::string strText) { Resources().strings[nID] = std::move(strText); }
void AddMenuResource(std::uint32_t nID, MenuResource menu) { Resources().menus[nID] = std::move(menu); }
void AddAcceleratorResource(std::uint32_t nID, AcceleratorResource table) {
  Resources().accelerators[nID] = std::move(table);
}
void AddIconResource(std::uint32_t nID, std::vector<std::string> files) { Resources().icons[nID] = std::move(files); }
void AddDialogResource(std::uint32_t nID, DialogResource dialog) { Resources().dialogs[nID] = std::move(dialog); }

std::string LoadString(std::uint32_t nID) {
  if (const auto* text = Find(Resources().strings, nID)) return *text;
  const char* own = LibraryString(nID);
  return own ? own : std::string();
}

const MenuResource* FindMenuResource(std::uint32_t nID) { return Find(Resources().menus, nID); }
const AcceleratorResource* FindAcceleratorResource(std::uint32_t nID) { return Find(Resources().accelerators, nID); }
const DialogResource* FindDialogResource(std::uint32_t nID) { return Find(Resources().dialogs, nID); }

const std::vector<std::string>* FindIconResource(std::uint32_t nID) { return Find(Resources().icons, nID); }

}  // namespace ui
