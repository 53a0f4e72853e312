#include "platform/ui/font_config.h"

#include <fontconfig/fontconfig.h>

#include <clocale>
#include <system_error>
#include <thread>

namespace ui {

namespace {

std::thread g_loader;  // window thread only
bool g_bStarted = false;

void LoadFontConfiguration() {
  // Qt's application sets the process's locale meanwhile, which a reader of it may not race
  // with: this thread reads by a locale of its own. Fontconfig reads its numbers alike under
  // every locale, so the C locale, which needs no loading, gives the same configuration.
  const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t previous = locale ? ::uselocale(locale) : static_cast<locale_t>(nullptr);
  // The configuration is the process's one, which Qt's font database then takes.
  FcInit();
  if (locale) {
    ::uselocale(previous);
    ::freelocale(locale);
  }
}

}  // namespace

void StartFontConfigurationLoad() {
  if (g_bStarted) return;
  g_bStarted = true;
  try {
    g_loader = std::thread(LoadFontConfiguration);
  } catch (const std::system_error&) {
  }
}

void AwaitFontConfigurationLoad() {
  if (g_loader.joinable()) g_loader.join();
}

}  // namespace ui
