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
  // The loader reads numbers in the configuration by the locale; a locale of its own, from the
  // environment as Qt's application sets the process's, keeps it clear of that setting.
  const locale_t locale = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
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
