/*
 * Dispatches a command by walking from the object's most derived command map along pBase and
 * running the first entry that matches both id and code, so a derived class's route hides its
 * base's.
 */
#include "platform/ui/object.h"

namespace ui {

const CommandMap& CCmdTarget::ThisCommandMap() {
  static const CommandMap map{};
  return map;
}

const CommandMap* CCmdTarget::GetCommandMap() const { return &ThisCommandMap(); }

bool CCmdTarget::OnCmdMsg(std::uint32_t nID, std::uint32_t nCode) {
  for (const CommandMap* map = GetCommandMap(); map; map = map->pBase) {
    for (const auto& entry : map->entries) {
      if (entry.nID == nID && entry.nCode == nCode) {
        entry.handler(*this);
        return true;
      }
    }
  }
  return false;
}

}  // namespace ui
