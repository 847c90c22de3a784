// The 'smbios' section of a profile (docs/profile.md): the loader lays out
// an SMBIOS entry point and a structure table with the machine's System
// Information (type 1) in a memory region, and lists the entry point in the
// configuration table.
#pragma once

#include "platforms/profile/Profile.h"
#include "platforms/profile/YamlTree.h"

namespace q64::sim {

void LoadSmbios(const yaml::Node& node, Profile& profile);

}  // namespace q64::sim
