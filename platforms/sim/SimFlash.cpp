/*
 * Answers reads from the flash part, which ends at 4 GiB and starts part_.Size below it. Both
 * methods look for the last module starting at or below the address and use the fill byte where it
 * does not reach; this needs the modules sorted by address and free of overlap.
 */
#include "platforms/sim/SimFlash.h"

#include <algorithm>
#include <cstring>

namespace q64::sim {

bool SimFlash::Read(uint64_t address, uint8_t* value) const {
  constexpr uint64_t k4GiB = 0x100000000;
  if (address >= k4GiB || address < k4GiB - part_.Size) return false;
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

bool SimFlash::ReadBlock(uint64_t address, uint8_t* out, uint64_t length) const {
  constexpr uint64_t k4GiB = 0x100000000;
  // Comparing length with the space left avoids a sum that could wrap; an empty block inside the
  // part succeeds.
  if (address >= k4GiB || address < k4GiB - part_.Size || length > k4GiB - address) return false;
  while (length > 0) {
    auto after = std::upper_bound(part_.Modules.begin(), part_.Modules.end(), address,
                                  [](uint64_t a, const FlashModule& m) { return a < m.Address; });
    uint64_t chunk;
    if (after != part_.Modules.begin() &&
        address - (after - 1)->Address < (after - 1)->Bytes.size()) {
      const FlashModule& module = *(after - 1);
      const uint64_t offset = address - module.Address;
      chunk = std::min<uint64_t>(length, module.Bytes.size() - offset);
      std::memcpy(out, module.Bytes.data() + offset, chunk);
    } else {
      // A gap runs to the next module or to 4 GiB, so each pass moves on by at least one byte.
      const uint64_t next = after != part_.Modules.end() ? after->Address : k4GiB;
      chunk = std::min<uint64_t>(length, next - address);
      std::memset(out, part_.Fill, chunk);
    }
    out += chunk;
    address += chunk;
    length -= chunk;
  }
  return true;
}

}  // namespace q64::sim
