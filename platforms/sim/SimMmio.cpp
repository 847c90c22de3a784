/*
 * Picks the device for a physical access by a scan in attach order, where the first match wins.
 */
#include "platforms/sim/SimMmio.h"

namespace q64::sim {

MmioDevice* MmioBus::Find(uint64_t address, uint32_t width) const {
  for (MmioDevice* device : devices_) {
    uint64_t base = device->Base();
    if (address >= base && address - base < device->Size() &&
        width <= device->Size() - (address - base)) {
      return device;
    }
  }
  return nullptr;
}

MmioDevice* MmioBus::Touching(uint64_t address, uint64_t length) const {
  if (length == 0) return nullptr;
  uint64_t last = address + (length - 1);
  // An access past the top of the address space is cut off at its last address instead of wrapping
  // to 0.
  if (last < address) last = UINT64_MAX;
  for (MmioDevice* device : devices_) {
    uint64_t base = device->Base();
    uint64_t deviceLast = base + (device->Size() - 1);
    if (address <= deviceLast && base <= last) return device;
  }
  return nullptr;
}

}  // namespace q64::sim
