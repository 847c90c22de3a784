// The flash part below 4 GiB as the processor maps it: read-only, its
// modules where the profile placed them, erased bytes elsewhere.
#pragma once

#include <cstdint>

#include "platforms/profile/Profile.h"

namespace q64::sim {

class SimFlash {
 public:
  explicit SimFlash(const FlashPart& part) : part_(part) {}
  // The byte at a physical address, or false when the flash does not
  // decode it.
  bool Read(uint64_t address, uint8_t* value) const;
  // length bytes from address into out when the flash decodes all of them.
  bool ReadBlock(uint64_t address, uint8_t* out, uint64_t length) const;

 private:
  const FlashPart& part_;
};

}  // namespace q64::sim
