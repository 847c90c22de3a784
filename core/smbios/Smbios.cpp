#include "smbios/Smbios.h"

#include "common/ByteView.h"

namespace q64 {
namespace {

constexpr uint32_t kEntry64Min = 0x18;  // SMBIOS 3.0 entry point length
constexpr uint32_t kEntry32Min = 0x1E;  // 0x1F by the standard; 0x1E on some firmware
constexpr uint8_t kTypeSystem = 1;
constexpr uint8_t kTypeEnd = 127;

bool ChecksumZero(const uint8_t* bytes, uint32_t length) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum == 0;
}

bool Anchor(const uint8_t* bytes, const char* text) {
  for (uint32_t i = 0; text[i] != 0; ++i)
    if (bytes[i] != static_cast<uint8_t>(text[i])) return false;
  return true;
}

// Reads the entry point at address: its first bytes up to the length byte
// at lengthAt, then, when the length is at least minimum, the rest of it
// (the length byte allows at most 255). False for a shorter one.
bool ReadEntry(Platform& platform, uint64_t address, uint8_t (&entry)[256], uint32_t lengthAt,
               uint32_t minimum) {
  platform.PhysReadBlock(address, entry, lengthAt + 1);
  const uint32_t length = entry[lengthAt];
  if (length < minimum) return false;
  platform.PhysReadBlock(address + lengthAt + 1, entry + lengthAt + 1, length - (lengthAt + 1));
  return true;
}

bool TryEntry64(Platform& platform, MachineIdentity& id) {
  uint64_t address = 0;
  if (!platform.ConfigTableFind(kSmbios3TableGuid, &address) || address == 0) return false;
  uint8_t entry[256] = {};
  if (!ReadEntry(platform, address, entry, 6, kEntry64Min)) return false;
  const ByteView e{entry, sizeof entry};
  if (!Anchor(entry, "_SM3_") || !ChecksumZero(entry, e.U8(6))) return false;
  id.Entry = SmbiosEntry::Bits64;
  id.Major = e.U8(7);
  id.Minor = e.U8(8);
  id.TableLength = e.U32(0x0C);
  id.TableAddress = e.U64(0x10);
  return true;
}

bool TryEntry32(Platform& platform, MachineIdentity& id) {
  uint64_t address = 0;
  if (!platform.ConfigTableFind(kSmbiosTableGuid, &address) || address == 0) return false;
  uint8_t entry[256] = {};
  if (!ReadEntry(platform, address, entry, 5, kEntry32Min)) return false;
  const ByteView e{entry, sizeof entry};
  if (!Anchor(entry, "_SM_") || !ChecksumZero(entry, e.U8(5)) ||
      !Anchor(entry + 0x10, "_DMI_") || !ChecksumZero(entry + 0x10, 15)) {
    return false;
  }
  id.Entry = SmbiosEntry::Bits32;
  id.Major = e.U8(6);
  id.Minor = e.U8(7);
  id.TableLength = e.U16(0x16);
  id.TableAddress = e.U32(0x18);
  return true;
}

// String number n (1-based) of the strings that start at offset, which
// end at the double NUL at end.
void CopyString(const ByteView& table, uint64_t offset, uint64_t end, uint8_t n, SmbiosText& out) {
  out.Given = false;
  out.Text[0] = 0;
  if (n == 0) return;
  uint64_t at = offset;
  for (uint8_t i = 1; i < n; ++i) {
    while (at < end && table.U8(at) != 0) ++at;
    if (at >= end) return;
    ++at;  // past this string's NUL
    if (at >= end || table.U8(at) == 0) return;  // the set ends before string n
  }
  if (at >= end || table.U8(at) == 0) return;
  out.Given = true;
  uint32_t kept = 0;
  for (; at < end && table.U8(at) != 0; ++at) {
    if (kept == kSmbiosTextChars) continue;
    uint8_t c = table.U8(at);
    out.Text[kept++] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
  }
  while (kept > 0 && out.Text[kept - 1] == ' ') --kept;
  out.Text[kept] = 0;
}

void ReadSystem(const ByteView& table, uint64_t at, uint64_t stringsAt, uint64_t stringsEnd,
                MachineIdentity& id) {
  const uint8_t length = table.U8(at + 1);
  id.SystemFound = true;
  auto text = [&](uint32_t field, SmbiosText& out) {
    if (field < length) CopyString(table, stringsAt, stringsEnd, table.U8(at + field), out);
  };
  text(4, id.Manufacturer);
  text(5, id.ProductName);
  text(6, id.Version);
  text(7, id.SerialNumber);
  if (length >= 0x19) {  // SMBIOS 2.1: UUID and wake-up type
    bool allOnes = true;
    bool allZero = true;
    for (uint32_t i = 0; i < 16; ++i) {
      id.Uuid[i] = table.U8(at + 8 + i);
      allOnes = allOnes && id.Uuid[i] == 0xFF;
      allZero = allZero && id.Uuid[i] == 0;
    }
    id.UuidState = allOnes ? SmbiosUuid::NotPresent : allZero ? SmbiosUuid::NotSet : SmbiosUuid::Given;
  }
  text(0x19, id.SkuNumber);  // SMBIOS 2.4
  text(0x1A, id.Family);
}

// The table copy, read from memory only as far as the walk needs it, so
// that a generous maximum size costs nothing: first kFirstStep bytes (which
// hold the System Information structure on any usual table), then steps as
// long as what was read so far, so that a long walk makes few reads.
struct TableReader {
  static constexpr uint64_t kFirstStep = 0x400;
  Platform& platform;
  uint64_t address;
  uint8_t* copy;
  uint64_t length;  // bytes the table may hold
  uint64_t read;    // bytes copied so far

  // True when the bytes [0, end) are in the copy.
  bool Ensure(uint64_t end) {
    if (end > length) return false;
    if (end <= read) return true;
    uint64_t step = read < kFirstStep ? kFirstStep : read;
    uint64_t upTo = read + step;
    if (upTo < end) upTo = end;
    if (upTo > length || upTo < read) upTo = length;
    platform.PhysReadBlock(address + read, copy + read, upTo - read);
    read = upTo;
    return true;
  }
  ByteView View() const { return ByteView{copy, read}; }
};

// Walks the structures up to the first type 1 one, the end-of-table
// structure or the first structure that does not fit.
void WalkTable(TableReader& reader, MachineIdentity& id) {
  uint64_t at = 0;
  while (reader.Ensure(at + 4)) {
    const uint8_t type = reader.View().U8(at);
    const uint8_t length = reader.View().U8(at + 1);
    if (type == kTypeEnd) return;
    if (length < 4 || !reader.Ensure(at + length)) return;
    // The string set follows the formatted area and ends with two NULs
    // (two NULs also when the structure has no strings).
    const uint64_t stringsAt = at + length;
    uint64_t end = stringsAt;
    while (reader.Ensure(end + 2) &&
           !(reader.View().U8(end) == 0 && reader.View().U8(end + 1) == 0)) {
      ++end;
    }
    if (!reader.Ensure(end + 2)) return;
    if (type == kTypeSystem) {
      ReadSystem(reader.View(), at, stringsAt, end + 1, id);
      return;
    }
    at = end + 2;
  }
}

}  // namespace

void CollectMachineIdentity(Platform& platform, MachineIdentity& identity) {
  identity = MachineIdentity{};
  identity.Collected = true;
  // Each look-up fills the record only once its entry point passed.
  if (!TryEntry64(platform, identity) && !TryEntry32(platform, identity)) return;
  uint64_t length = identity.TableLength;
  if (length > kSmbiosTableLimit) length = kSmbiosTableLimit;
  if (length == 0 || identity.TableAddress == 0) return;
  // A table that would wrap past the top of the address space is read only
  // up to it.
  if (identity.TableAddress + length < identity.TableAddress) length = 0 - identity.TableAddress;
  auto* copy = static_cast<uint8_t*>(platform.AllocateBuffer(length));
  if (copy == nullptr) return;
  identity.TableRead = true;
  TableReader reader{platform, identity.TableAddress, copy, length, 0};
  WalkTable(reader, identity);
  platform.FreeBuffer(copy);
}

void FormatSmbiosUuid(const MachineIdentity& identity, char out[37]) {
  static const char kDigits[] = "0123456789ABCDEF";
  const uint8_t* u = identity.Uuid;
  const bool littleEndian =
      identity.Major > 2 || (identity.Major == 2 && identity.Minor >= 6);
  // The byte order of the text: the first three fields reversed when stored
  // little-endian.
  uint8_t order[16];
  for (uint32_t i = 0; i < 16; ++i) order[i] = static_cast<uint8_t>(i);
  if (littleEndian) {
    const uint8_t swapped[8] = {3, 2, 1, 0, 5, 4, 7, 6};
    for (uint32_t i = 0; i < 8; ++i) order[i] = swapped[i];
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[n++] = '-';
    out[n++] = kDigits[u[order[i]] >> 4];
    out[n++] = kDigits[u[order[i]] & 0xF];
  }
  out[n] = 0;
}

}  // namespace q64
