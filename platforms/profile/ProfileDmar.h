// DMAR remapping structures described field by field in a profile
// (docs/profile.md, "DMAR from fields"): DRHD, RMRR, ATSR, RHSA, ANDD and
// structures of any other type, with their device scopes and paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platforms/profile/YamlTree.h"

namespace q64::sim {

// The bytes of the structures of a 'remapping' list, in list order, each
// with its Length computed unless the entry gives 'length'.
std::vector<uint8_t> LoadDmarStructures(const yaml::Node& list, const std::string& file,
                                        const std::string& baseDirectory);

}  // namespace q64::sim
