// Loader of the "processors" section of a profile.
#pragma once

#include "platforms/sim/YamlTree.h"

#include "platforms/sim/Profile.h"

namespace q64::sim {

void LoadProcessors(const yaml::Node& node, Profile& profile);

}  // namespace q64::sim
