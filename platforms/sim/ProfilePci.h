// The 'pci' section of a profile (docs/profile.md).
#pragma once

#include <yaml-cpp/yaml.h>

#include "platforms/sim/Profile.h"

namespace q64::sim {

void LoadPci(const YAML::Node& node, Profile& profile);

}  // namespace q64::sim
