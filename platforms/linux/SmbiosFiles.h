// The SMBIOS tables as a UEFI-booted kernel gives them: the entry point's
// physical address on the "SMBIOS3=" or "SMBIOS=" line of the EFI system
// table file, and its copies of the entry point (smbios_entry_point) and of
// the structure table (DMI) in sys/firmware/dmi/tables. The kernel copies
// the one entry point it used, so only the address of that kind is taken;
// the table lies where that entry point says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q64::live {

struct SmbiosCopy {
  bool Bits64;  // "_SM3_" (SMBIOS 3.x), else "_SM_" (2.x)
  uint64_t EntryAddress;
  std::vector<uint8_t> Entry;
  uint64_t TableAddress;
  std::vector<uint8_t> Table;  // at most kSmbiosTableLimit bytes
};

// Nothing when the entry point file is missing, of neither kind or too
// short for its table address, when systab names no address for its kind,
// or when the table file is missing or empty.
std::optional<SmbiosCopy> ReadSmbiosCopy(const std::string& systabText,
                                         const std::string& tablesFolder);

}  // namespace q64::live
