// The SMBIOS tables as the kernel gives them: its copies of the entry point
// (smbios_entry_point) and of the structure table (DMI) in
// sys/firmware/dmi/tables. The kernel copies the one entry point it used;
// the file's own anchor tells its kind. On a UEFI boot the entry point's
// physical address is on the "SMBIOS3=" or "SMBIOS=" line of the EFI system
// table file (only the line of the file's kind is taken); on a legacy boot
// (no system table file) the firmware left the entry point in the BIOS area
// (F0000h-FFFFFh, on a 16-byte boundary, DSP0134 5.2), where the caller
// finds it. The table lies where the entry point says.
#pragma once

#include <cstdint>
#include <functional>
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

// Finds the entry point's bytes in the BIOS area: their address, or nothing.
using BiosAreaFinder = std::function<std::optional<uint64_t>(const std::vector<uint8_t>& entry)>;

// Nothing when the entry point file is missing, of neither kind or too
// short for its table address, when systab (given: a UEFI boot) names no
// address for its kind, when there is no systab and findInBiosArea does
// not find the entry point, or when the table file is missing or empty.
std::optional<SmbiosCopy> ReadSmbiosCopy(const std::optional<std::string>& systabText,
                                         const std::string& tablesFolder,
                                         const BiosAreaFinder& findInBiosArea);

}  // namespace q64::live
