// Loader of the "processors" section of a profile.
#pragma once

#include "platforms/profile/Profile.h"
#include "platforms/profile/YamlTree.h"

namespace q64::sim {

void LoadProcessors(const yaml::Node& node, Profile& profile);

}  // namespace q64::sim
