// The `capture` section of a platform profile (docs/profile.md): the facts of
// a captured run that no other section holds, and the mark that makes the
// platform answer only what the profile gives.
#pragma once

#include <yaml-cpp/yaml.h>

#include "platforms/sim/Profile.h"

namespace q64::sim {

void LoadCapture(const YAML::Node& node, Profile& profile);

}  // namespace q64::sim
