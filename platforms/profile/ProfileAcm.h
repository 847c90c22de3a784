// The profile's flash part and its modules, and ACM contents built from
// fields ("acm:") wherever a profile gives module bytes.
#pragma once

#include <string>
#include <vector>

#include "platforms/profile/AcmBuilder.h"
#include "platforms/profile/Profile.h"
#include "platforms/profile/YamlFields.h"
#include "platforms/profile/YamlTree.h"

namespace q64::sim {

// An "acm:" mapping as a module specification.
AcmSpec ParseAcmSpec(const yaml::Node& node, const std::string& file);
// Bytes from "acm:" or, failing that, from hex:/text:/source: with size:/fill:.
std::vector<uint8_t> ParseModuleContents(YamlFields& fields, const std::string& baseDirectory,
                                         std::vector<bool>* given = nullptr);
void LoadFlash(const yaml::Node& node, Profile& profile, const std::string& baseDirectory);
// Memory regions may not lie in the flash part's addresses.
void CheckFlashPlacement(const Profile& profile);

}  // namespace q64::sim
