/*
 * Builds one SmbiosCopy from two kernel files, giving up at the first piece that is absent or
 * unusable. The entry point file comes first, because its anchor settles which systab key to look
 * up and where, and how wide, the table address is. The structure table is read last, once both
 * addresses are known to be nonzero.
 */
#include "platforms/linux/SmbiosFiles.h"

#include <algorithm>

#include "common/ByteView.h"
#include "platforms/linux/LinuxFiles.h"
#include "smbios/Smbios.h"

namespace q64::live {
namespace {

// The entry point's length is one byte.
constexpr uint64_t kEntryLimit = 255;
// Where each kind states the table's address (DSP0134 5.2.1 and 5.2.2).
constexpr uint64_t kEntry64TableAt = 0x10;
constexpr uint64_t kEntry32TableAt = 0x18;

// The size test comes first so that std::equal cannot run past the end of a short file.
bool StartsWith(const std::vector<uint8_t>& bytes, const std::string& anchor) {
  return bytes.size() >= anchor.size() && std::equal(anchor.begin(), anchor.end(), bytes.begin());
}

}  // namespace

std::optional<SmbiosCopy> ReadSmbiosCopy(const std::optional<std::string>& systabText,
                                         const std::string& tablesFolder,
                                         const BiosAreaFinder& findInBiosArea) {
  auto entry = ReadBinaryFile(tablesFolder + "/smbios_entry_point", kEntryLimit);
  if (!entry) return std::nullopt;
  SmbiosCopy copy{};
  uint64_t tableAt = 0;
  uint32_t width = 0;
  std::string key;
  if (StartsWith(*entry, "_SM3_")) {
    copy.Bits64 = true;
    key = "SMBIOS3";
    tableAt = kEntry64TableAt;
    width = 8;
  } else if (StartsWith(*entry, "_SM_")) {
    key = "SMBIOS";
    tableAt = kEntry32TableAt;
    width = 4;
  } else {
    return std::nullopt;
  }
  // The last byte of the address field must be present before ReadLe: 0x10 + 8 = 24 bytes for
  // _SM3_, 0x18 + 4 = 28 for _SM_.
  if (entry->size() < tableAt + width) return std::nullopt;
  auto address = systabText ? SystabEntry(*systabText, key) : findInBiosArea(*entry);
  if (!address || *address == 0) return std::nullopt;
  copy.EntryAddress = *address;
  copy.TableAddress = ByteView{entry->data(), entry->size()}.ReadLe(tableAt, width);
  if (copy.TableAddress == 0) return std::nullopt;
  auto table = ReadBinaryFile(tablesFolder + "/DMI", kSmbiosTableLimit);
  if (!table || table->empty()) return std::nullopt;
  copy.Entry = std::move(*entry);
  copy.Table = std::move(*table);
  return copy;
}

}  // namespace q64::live
