/*
 * Answers single-byte reads of a flash part that ends at 4 GiB, from the module covering the
 * address or else with the fill byte.
 */
#include "platform/sim/SimFlash.h"

#include <algorithm>

namespace q64::sim {

bool SimFlash::Read(uint64_t address, uint8_t* value) const {
  constexpr uint64_t k4GiB = 0x100000000;
  if (address >= k4GiB || address < k4GiB - part_.Size) return false;
  // Modules are sorted and do not overlap, so only the last one starting at or below address can
  // cover it.
  auto after = std::upper_bound(part_.Modules.begin(), part_.Modules.end(), address,
                                [](uint64_t a, const FlashModule& m) { return a < m.Address; });
  if (after != part_.Modules.begin()) {
    const FlashModule& module = *(after - 1);
    uint64_t offset = address - module.Address;
    if (offset < module.Bytes.size()) {
      *value = module.Bytes[offset];
      return true;
    }
  }
  *value = part_.Fill;
  return true;
}

}  // namespace q64::sim
