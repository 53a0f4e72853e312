#include "platform/ui/font_config.h"

#include <fontconfig/fontconfig.h>
#include <pthread.h>
#include <sched.h>

#include <clocale>
#include <cstddef>

namespace ui {

namespace {

pthread_t g_loader;  // window thread only
bool g_bRunning = false;
bool g_bStarted = false;

void* LoadFontConfiguration(void*) {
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
  return nullptr;
}

// Any core the process may use but the caller's. A new thread starts on its creator's core,
// and both would take turns there while another core stays idle, so that the load would
// delay the caller by as much as it takes. False when the process has one core.
bool OtherCores(cpu_set_t& cores) {
  CPU_ZERO(&cores);
  const int nCaller = ::sched_getcpu();
  if (nCaller < 0 || ::sched_getaffinity(0, sizeof cores, &cores) != 0) return false;
  CPU_CLR(static_cast<std::size_t>(nCaller), &cores);
  return CPU_COUNT(&cores) > 0;
}

}  // namespace

void StartFontConfigurationLoad() {
  if (g_bStarted) return;
  g_bStarted = true;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;
  // The thread ends with the load, so that it is held to other cores changes nothing after.
  if (cpu_set_t cores; OtherCores(cores)) ::pthread_attr_setaffinity_np(&attributes, sizeof cores, &cores);
  g_bRunning = ::pthread_create(&g_loader, &attributes, LoadFontConfiguration, nullptr) == 0;
  ::pthread_attr_destroy(&attributes);
}

bool FontConfigurationLoadPending() { return g_bRunning; }

void AwaitFontConfigurationLoad() {
  if (!g_bRunning) return;
  g_bRunning = false;
  ::pthread_join(g_loader, nullptr);
}

}  // namespace ui
