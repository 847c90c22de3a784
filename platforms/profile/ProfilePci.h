// The 'pci' section of a profile (docs/profile.md).
#pragma once

#include "platforms/sim/Profile.h"
#include "platforms/sim/YamlTree.h"

namespace q64::sim {

void LoadPci(const yaml::Node& node, Profile& profile);

}  // namespace q64::sim
