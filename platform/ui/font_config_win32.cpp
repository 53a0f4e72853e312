#include "platform/ui/font_config.h"

// The system's fonts are the desktop's; nothing loads beside the start.

namespace ui {

void StartFontConfigurationLoad() {}

void AwaitFontConfigurationLoad() {}
bool FontConfigurationLoadPending() { return false; }

}  // namespace ui
