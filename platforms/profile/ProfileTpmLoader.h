// Loader of the profile's `tpm:` section.
#pragma once

#include <string>

#include "platforms/sim/Profile.h"
#include "platforms/sim/YamlTree.h"

namespace q64::sim {

inline constexpr uint64_t kSimTisBase = 0xFED40000;
inline constexpr uint64_t kSimTisSize = 0x5000;  // localities 0 to 4

void LoadTpm(const yaml::Node& node, Profile& profile, const std::string& baseDirectory);
// The `answers` list of the `tpm:` section; the family is already loaded.
void LoadTpmAnswers(const yaml::Node& node, const std::string& file, TpmProfile& tpm);
// The TPM registers are a device: no memory region may cover them.
void CheckTpmRegisters(const Profile& profile);

}  // namespace q64::sim
