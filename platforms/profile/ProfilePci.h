// The 'pci' section of a profile (docs/profile.md).
#pragma once

#include "platforms/profile/Profile.h"
#include "platforms/profile/YamlTree.h"

namespace q64::sim {

void LoadPci(const yaml::Node& node, Profile& profile);

}  // namespace q64::sim
