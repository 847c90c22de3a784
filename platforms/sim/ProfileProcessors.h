// Loader of the "processors" section of a profile.
#pragma once

#include <yaml-cpp/yaml.h>

#include "platforms/sim/Profile.h"

namespace q64::sim {

void LoadProcessors(const YAML::Node& node, Profile& profile);

}  // namespace q64::sim
