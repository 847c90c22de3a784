// Firmware memory served from the kernel's copies of it. Where /dev/mem
// refuses what the firmware left for the operating system (ACPI tables,
// SMBIOS tables), the backend answers physical reads there from bytes it
// read out of sysfs, at the real addresses. Each region is a run of such
// bytes; regions never overlap, and a read is answered from a region only
// inside it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace q64::live {

struct OverlayRegion {
  uint64_t Base;
  std::vector<uint8_t> Bytes;
};

class MemoryOverlay {
 public:
  // Adds every region or none: none when one is empty, runs past the top
  // of the address space, or overlaps another (given or already added).
  bool Add(std::vector<OverlayRegion> regions);

  // True when [address, address + length) lies inside one region.
  bool Covers(uint64_t address, uint64_t length) const;
  // The byte at address; Covers(address, 1) must hold.
  uint8_t At(uint64_t address) const;
  // Copies the bytes from address on that one region holds, up to length,
  // and returns how many; 0 when no region holds address.
  uint64_t CopyFrom(uint64_t address, uint8_t* out, uint64_t length) const;
  // The bytes from address on that no region holds, up to length.
  uint64_t FreeFrom(uint64_t address, uint64_t length) const;

 private:
  // The region holding address, or end().
  std::map<uint64_t, std::vector<uint8_t>>::const_iterator Holding(uint64_t address) const;

  std::map<uint64_t, std::vector<uint8_t>> regions_;  // by base
};

}  // namespace q64::live
