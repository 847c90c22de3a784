/*
 * Answers address lookups over a map of byte regions keyed by base. Add checks a whole batch
 * before admitting it, and the queries rely on that: as regions are non-empty and disjoint, only
 * the one with the greatest base at or below an address can hold it. CopyFrom and FreeFrom
 * complement each other, so a mixed range can be walked by taking held and free stretches in turn.
 */
#include "platforms/linux/MemoryOverlay.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace q64::live {
namespace {

// A region of size bytes at base that ends at or below the top of the
// address space.
bool Fits(uint64_t base, uint64_t size) { return size != 0 && size - 1 <= UINT64_MAX - base; }

// Both sizes must be nonzero, or size - 1 wraps; Add runs Fits on a region before comparing it.
bool Apart(uint64_t aBase, uint64_t aSize, uint64_t bBase, uint64_t bSize) {
  // Compared through the last byte, so that a region ending at the very top
  // needs no end past it.
  return aBase + (aSize - 1) < bBase || bBase + (bSize - 1) < aBase;
}

}  // namespace

bool MemoryOverlay::Add(std::vector<OverlayRegion> regions) {
  for (size_t i = 0; i < regions.size(); ++i) {
    const OverlayRegion& r = regions[i];
    if (!Fits(r.Base, r.Bytes.size())) return false;
    for (size_t j = 0; j < i; ++j) {
      if (!Apart(r.Base, r.Bytes.size(), regions[j].Base, regions[j].Bytes.size())) return false;
    }
    for (const auto& [base, bytes] : regions_) {
      if (!Apart(r.Base, r.Bytes.size(), base, bytes.size())) return false;
    }
  }
  // Inserting starts only after every region has passed, so a false return leaves the map
  // unchanged.
  for (OverlayRegion& r : regions) regions_.emplace(r.Base, std::move(r.Bytes));
  return true;
}

std::map<uint64_t, std::vector<uint8_t>>::const_iterator MemoryOverlay::Holding(
    uint64_t address) const {
  auto after = regions_.upper_bound(address);
  if (after == regions_.begin()) return regions_.end();
  auto region = std::prev(after);
  // With 0x20 bytes at 0x1000, address 0x101F has offset 0x1F and is held; 0x1020 has offset 0x20
  // and is not.
  if (address - region->first >= region->second.size()) return regions_.end();
  return region;
}

bool MemoryOverlay::Covers(uint64_t address, uint64_t length) const {
  auto region = Holding(address);
  // Compares length with the bytes left in the region, because address + length could wrap.
  return region != regions_.end() && length <= region->second.size() - (address - region->first);
}

uint8_t MemoryOverlay::At(uint64_t address) const {
  auto region = Holding(address);
  return region->second[address - region->first];
}

uint64_t MemoryOverlay::CopyFrom(uint64_t address, uint8_t* out, uint64_t length) const {
  auto region = Holding(address);
  if (region == regions_.end()) return 0;
  const uint64_t offset = address - region->first;
  const uint64_t count = std::min(length, region->second.size() - offset);
  std::copy_n(region->second.begin() + static_cast<std::ptrdiff_t>(offset), count, out);
  return count;
}

uint64_t MemoryOverlay::FreeFrom(uint64_t address, uint64_t length) const {
  if (Holding(address) != regions_.end()) return 0;
  auto next = regions_.upper_bound(address);
  if (next == regions_.end()) return length;
  return std::min(length, next->first - address);
}

}  // namespace q64::live
