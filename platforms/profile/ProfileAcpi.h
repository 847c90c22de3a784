// The 'acpi' section of a profile (docs/profile.md): the loader lays out an
// RSDP, an RSDT, an XSDT and the tables in memory regions of the profile.
#pragma once

#include <string>

#include "platforms/profile/Profile.h"
#include "platforms/profile/YamlTree.h"

namespace q64::sim {

void LoadAcpi(const yaml::Node& node, Profile& profile, const std::string& baseDirectory);

}  // namespace q64::sim
