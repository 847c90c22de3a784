// A loaded profile as bytes and back. The build stores the built-in
// reference platform this way, so the host program starts without parsing
// YAML: parsing and checking the reference took more than half of a whole
// run's instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platforms/profile/Profile.h"

namespace q64::sim {

std::vector<uint8_t> EncodeProfile(const Profile& profile);

// Throws ProfileError (file sourceName, line 0) on bytes EncodeProfile did
// not write: truncated, too long, or a value its field cannot hold.
Profile DecodeProfile(const uint8_t* bytes, size_t size, const std::string& sourceName);

}  // namespace q64::sim
