// Loader of the profile's `tpm:` section.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

#include "platforms/sim/Profile.h"

namespace q64::sim {

inline constexpr uint64_t kSimTisBase = 0xFED40000;
inline constexpr uint64_t kSimTisSize = 0x5000;  // localities 0 to 4

void LoadTpm(const YAML::Node& node, Profile& profile, const std::string& baseDirectory);
// The `answers` list of the `tpm:` section; the family is already loaded.
void LoadTpmAnswers(const YAML::Node& node, const std::string& file, TpmProfile& tpm);
// The TPM registers are a device: no memory region may cover them.
void CheckTpmRegisters(const Profile& profile);

}  // namespace q64::sim
