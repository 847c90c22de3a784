// Loader of the "processors" section of a profile.
#pragma once

#include "platforms/sim/Profile.h"
#include "platforms/sim/YamlTree.h"

namespace q64::sim {

void LoadProcessors(const yaml::Node& node, Profile& profile);

}  // namespace q64::sim
