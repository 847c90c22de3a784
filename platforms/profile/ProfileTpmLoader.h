// Loader of the profile's `tpm:` section.
#pragma once

#include <string>

#include "platforms/profile/Profile.h"
#include "platforms/profile/YamlTree.h"

namespace q64::sim {

void LoadTpm(const yaml::Node& node, Profile& profile, const std::string& baseDirectory);
// The `answers` list of the `tpm:` section; the family is already loaded.
void LoadTpmAnswers(const yaml::Node& node, const std::string& file, TpmProfile& tpm);
// The TPM registers are a device: no memory region may cover them.
void CheckTpmRegisters(const Profile& profile);

}  // namespace q64::sim
