// The ACPI root tables when /dev/mem cannot reach them.
//
// A kernel that claims the firmware's ACPI memory (a stock kernel on UEFI
// firmware) refuses /dev/mem there, and /sys/firmware/acpi/tables gives the
// tables' bytes but neither the RSDT nor the XSDT nor where each table lies.
// The backend then serves the root-table walk from an overlay anchored at
// the real RSDP address: an ACPI 1.0 RSDP (revision 0, so only its RSDT is
// walked) whose RSDT lists every table the kernel exposes, each copied whole
// from sysfs and laid out after the RSDT. The tables' contents are the
// kernel's copies; only the root tables and the addresses are the
// backend's (ACPI 6.x 5.2.5 and 5.2.7 for the layouts).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace q64::live {

struct AcpiTableFile {
  std::string Name;  // the sysfs file name: "DMAR", "SSDT1"
  std::vector<uint8_t> Bytes;
};

// The tables of <folder> (regular files only), in name order; DSDT and FACS
// are left out, since no root table lists them.
std::vector<AcpiTableFile> ReadAcpiTableFolder(const std::string& folder);

class AcpiOverlay {
 public:
  AcpiOverlay() = default;
  // Builds the overlay at rsdpAddress; empty (Active() false) when there is
  // no table or the layout would not fit below 4 GiB.
  AcpiOverlay(uint64_t rsdpAddress, const std::vector<AcpiTableFile>& tables);

  bool Active() const { return !bytes_.empty(); }
  uint64_t Base() const { return base_; }
  uint64_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  bool Contains(uint64_t address) const {
    return Active() && address >= base_ && address - base_ < bytes_.size();
  }
  // The byte at address; Contains(address) must hold.
  uint8_t At(uint64_t address) const { return bytes_[address - base_]; }
  // Where the overlay placed the table of that sysfs name, or 0.
  uint64_t AddressOf(const std::string& name) const;

 private:
  uint64_t base_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<std::pair<std::string, uint64_t>> placed_;
};

}  // namespace q64::live
