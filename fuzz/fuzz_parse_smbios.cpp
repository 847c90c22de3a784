// The machine's identity from SMBIOS tables, read directly:
//
//   u8 flags | 31 entry point bytes | the structure table
//
// Flags bit 0: the entry point is the 32-bit one (its anchors kept), else
// the 64-bit one; bit 1: its checksums are left as given, else mended so
// that mutations reach the table walk. The entry point's table address
// always points at the table bytes, which lie in memory followed by
// zero-filled memory up to the length the entry point states (at most the
// read limit), so every read the parser makes is one it was allowed.
#include <cstring>

#include "fuzz/MiniPlatform.h"
#include "smbios/Smbios.h"

namespace {

using namespace q64;

constexpr uint64_t kEntry = 0x80000;
constexpr uint64_t kTable = 0x100000;
constexpr size_t kEntryBytes = 31;
constexpr size_t kMaxTable = 0x10000;

void Put(uint8_t* at, uint64_t value, unsigned width) { std::memcpy(at, &value, width); }

uint8_t Mend(const uint8_t* bytes, size_t length, size_t at) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    if (i != at) sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  return static_cast<uint8_t>(0x100 - sum);
}

void CheckText(const SmbiosText& text) {
  const size_t length = strnlen(text.Text, sizeof text.Text);
  if (length == sizeof text.Text) __builtin_trap();  // not terminated
  if (!text.Given && length != 0) __builtin_trap();
  for (size_t i = 0; i < length; ++i) {
    if (text.Text[i] < 0x20 || text.Text[i] > 0x7E) __builtin_trap();
  }
  if (length != 0 && text.Text[length - 1] == ' ') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kEntryBytes || size > 1 + kEntryBytes + kMaxTable) return -1;
  const uint8_t flags = data[0];
  const bool bits32 = (flags & 1) != 0;
  // 256 bytes: the length byte may claim that many.
  static uint8_t entry[256];
  static uint8_t table[kMaxTable];
  std::memset(entry, 0, sizeof entry);
  std::memcpy(entry, data + 1, kEntryBytes);
  const size_t tableBytes = size - 1 - kEntryBytes;
  std::memcpy(table, data + 1 + kEntryBytes, tableBytes);

  uint64_t stated;
  if (bits32) {
    std::memcpy(entry, "_SM_", 4);
    std::memcpy(entry + 0x10, "_DMI_", 5);
    Put(entry + 0x18, kTable, 4);
    stated = entry[0x16] | entry[0x17] << 8;
    if ((flags & 2) == 0) {
      entry[0x15] = Mend(entry + 0x10, 15, 5);
      entry[4] = Mend(entry, entry[5], 4);
    }
  } else {
    std::memcpy(entry, "_SM3_", 5);
    Put(entry + 0x10, kTable, 8);
    uint32_t length32;
    std::memcpy(&length32, entry + 0x0C, 4);
    stated = length32;
    if ((flags & 2) == 0) entry[5] = Mend(entry, entry[6], 5);
  }
  if (stated > kSmbiosTableLimit) stated = kSmbiosTableLimit;

  fuzz::MiniPlatform& platform = fuzz::FreshPlatform();
  platform.Map(kEntry, entry, sizeof entry);
  platform.Map(kTable, table, tableBytes);
  if (stated > tableBytes) platform.Map(kTable + tableBytes, nullptr, stated - tableBytes);
  platform.SetConfigTable(bits32 ? kSmbiosTableGuid : kSmbios3TableGuid, kEntry);

  MachineIdentity identity{};
  CollectMachineIdentity(platform, identity);
  platform.CheckPoolEmpty("after the identity was read");
  for (const SmbiosText* text : {&identity.Manufacturer, &identity.ProductName, &identity.Version,
                                 &identity.SerialNumber, &identity.SkuNumber, &identity.Family}) {
    CheckText(*text);
  }
  if (identity.SystemFound && identity.Entry == SmbiosEntry::None) __builtin_trap();
  if (identity.UuidState != SmbiosUuid::Absent) {
    char uuid[37];
    FormatSmbiosUuid(identity, uuid);
    if (std::strlen(uuid) != 36) __builtin_trap();
  }
  return 0;
}
