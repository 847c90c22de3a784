// The memory every PC has below 1 MiB (conventional memory, the BIOS data
// area, the EBDA and the BIOS read-only area) plus the 64 KiB above it, so
// that an EBDA whose segment lies at the top still has its first KiB.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sim/Profile.h"

namespace q64::sim {

inline constexpr uint64_t kLowMemoryEnd = 0x110000;

// Adds zero-filled regions for every part of [0, kLowMemoryEnd) that no
// region of memory covers; the profile's own regions keep their bytes.
void AddConventionalMemory(std::vector<MemoryRegion>& memory);

}  // namespace q64::sim
