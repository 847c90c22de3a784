/*
 * Fills the holes below kLowMemoryEnd with zeroed regions by walking the occupied ranges in
 * address order.
 */
#include "platform/sim/SimLowMemory.h"

#include <algorithm>

namespace q64::sim {

void AddConventionalMemory(std::vector<MemoryRegion>& memory) {
  // Collected before any gap is added, since push_back on memory would invalidate a walk over it.
  std::vector<std::pair<uint64_t, uint64_t>> taken;  // [first, end) below kLowMemoryEnd
  for (const MemoryRegion& region : memory) {
    if (region.Base >= kLowMemoryEnd || region.Bytes.empty()) continue;
    uint64_t end =
        region.Base + std::min<uint64_t>(region.Bytes.size(), kLowMemoryEnd - region.Base);
    taken.emplace_back(region.Base, end);
  }
  std::sort(taken.begin(), taken.end());
  uint64_t next = 0;
  auto addGap = [&](uint64_t first, uint64_t end) {
    if (end <= first) return;
    MemoryRegion gap;
    gap.Name = "low-memory";
    gap.Base = first;
    gap.Bytes.assign(end - first, 0);
    memory.push_back(std::move(gap));
  };
  // A region at 0xF0000 of 0x10000 bytes gives the gaps [0, 0xF0000) and [0x100000, 0x110000).
  for (const auto& [first, end] : taken) {
    addGap(next, first);
    next = std::max(next, end);
  }
  addGap(next, kLowMemoryEnd);
}

}  // namespace q64::sim
