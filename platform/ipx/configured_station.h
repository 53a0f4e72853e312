#pragma once
// The one place that turns ipx.ini's settings into this program's station. Any thread.

#include <memory>

#include "platform/ipx/settings.h"
#include "platform/ipx/station.h"

namespace ipx {

// The station that the settings' transport names, not yet started, describing itself with
// Describe(settings).
std::shared_ptr<Station> CreateStation(const Settings& settings);

}  // namespace ipx
