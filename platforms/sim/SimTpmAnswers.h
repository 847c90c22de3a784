// The chosen answers of a simulated TPM (the profile's `tpm: answers:`).
#pragma once

#include <cstdint>
#include <vector>

#include "platforms/profile/ProfileTpm.h"

namespace q64::sim {

// When an entry of profile.Answers matches the command, the response it
// chose (the 10-byte header with that response code) goes to response and
// the result is true. Commands reach this on every path (TIS, TCG, TCG2).
bool ChosenAnswer(const TpmProfile& profile, const std::vector<uint8_t>& command,
                  std::vector<uint8_t>* response);

}  // namespace q64::sim
