// The 'acpi' section of a profile (docs/profile.md): the loader lays out an
// RSDP, an RSDT, an XSDT and the tables in memory regions of the profile.
#pragma once

#include <string>

#include "platforms/sim/Profile.h"
#include "platforms/sim/YamlTree.h"

namespace q64::sim {

void LoadAcpi(const yaml::Node& node, Profile& profile, const std::string& baseDirectory);

}  // namespace q64::sim
