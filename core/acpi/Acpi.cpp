#include "acpi/Acpi.h"

#include "report/Results.h"

namespace q64 {
namespace {

// "RSD PTR " as the little-endian u64 of its bytes (ACPI 6.x 5.2.5.3).
constexpr uint64_t kRsdpSignature = 0x2052545020445352ull;

// RSDP fields (ACPI 6.x table 5.3).
constexpr uint64_t kRsdpRevision = 15;
constexpr uint64_t kRsdpRsdtAddress = 16;
constexpr uint64_t kRsdpXsdtAddress = 24;

// System description table header (ACPI 6.x 5.2.6): signature at 0,
// Length at 4; the entries of the RSDT and XSDT follow the 36-byte header.
constexpr uint64_t kTableLength = 4;
constexpr uint32_t kHeaderSize = 36;
constexpr uint32_t kRsdtEntrySize = 4;
constexpr uint32_t kXsdtEntrySize = 8;

// Legacy places of the RSDP: the BIOS read-only area, and the first KiB of
// the extended BIOS data area whose segment the BIOS data area holds.
constexpr uint64_t kBiosAreaFirst = 0xE0000;
constexpr uint64_t kBiosAreaLast = 0xFFFF0;
constexpr uint64_t kEbdaSegmentPointer = 0x40E;
constexpr uint64_t kEbdaScanLast = 0x3F0;
constexpr uint64_t kRsdpAlignment = 16;

constexpr uint64_t kAllOnes = ~0ull;

bool IsRsdpAt(Platform& platform, uint64_t address) {
  return platform.PhysRead64(address) == kRsdpSignature;
}

// Entries of a root table of entrySize bytes each. A Length below the
// header holds no entries, and a partial last entry is not read, so the
// walk never reaches past Length.
uint64_t RootTableEntryCount(Platform& platform, uint64_t table, uint32_t entrySize) {
  uint32_t length = platform.PhysRead32(table + kTableLength);
  if (length < kHeaderSize) return 0;
  // A table at the very top of the address space would wrap around.
  if (table > kAllOnes - length) return 0;
  return (length - kHeaderSize) / entrySize;
}

bool SearchRsdt(Platform& platform, uint64_t rsdt, uint32_t signature, uint64_t* table) {
  uint64_t count = RootTableEntryCount(platform, rsdt, kRsdtEntrySize);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t entry = platform.PhysRead32(rsdt + kHeaderSize + i * kRsdtEntrySize);
    if (platform.PhysRead32(entry) == signature) {
      *table = entry;
      return true;
    }
  }
  return false;
}

bool SearchXsdt(Platform& platform, uint64_t xsdt, uint32_t signature, uint64_t* table) {
  uint64_t count = RootTableEntryCount(platform, xsdt, kXsdtEntrySize);
  for (uint64_t i = 0; i < count; ++i) {
    // The 64-bit entries sit at offset 36, so they are not 8-byte aligned.
    uint8_t bytes[kXsdtEntrySize];
    platform.PhysReadBlock(xsdt + kHeaderSize + i * kXsdtEntrySize, bytes, sizeof bytes);
    uint64_t entry = 0;
    for (uint32_t b = 0; b < kXsdtEntrySize; ++b)
      entry |= static_cast<uint64_t>(bytes[b]) << (8 * b);
    if (platform.PhysRead32(entry) == signature) {
      *table = entry;
      return true;
    }
  }
  return false;
}

bool RsdtOf(Platform& platform, uint64_t rsdp, uint64_t* rsdt) {
  *rsdt = platform.PhysRead32(rsdp + kRsdpRsdtAddress);
  return *rsdt != 0;
}

}  // namespace

bool AcpiFindRsdp(Platform& platform, uint64_t* rsdp) {
  for (uint64_t address = kBiosAreaFirst; address <= kBiosAreaLast; address += kRsdpAlignment) {
    if (IsRsdpAt(platform, address)) {
      *rsdp = address;
      return true;
    }
  }
  uint64_t ebda = static_cast<uint64_t>(platform.PhysRead16(kEbdaSegmentPointer)) * 16;
  for (uint64_t offset = 0; offset <= kEbdaScanLast; offset += kRsdpAlignment) {
    if (IsRsdpAt(platform, ebda + offset)) {
      *rsdp = ebda + offset;
      return true;
    }
  }
  // A null pointer in the configuration table is no RSDP.
  uint64_t address = 0;
  if (platform.ConfigTableFind(kAcpi20TableGuid, &address) && address != 0) {
    *rsdp = address;
    return true;
  }
  return false;
}

bool AcpiFindTableRsdt(Platform& platform, uint32_t signature, uint64_t* table) {
  uint64_t rsdp = 0;
  if (!AcpiFindRsdp(platform, &rsdp)) return false;
  uint64_t rsdt = 0;
  if (!RsdtOf(platform, rsdp, &rsdt)) return false;
  return SearchRsdt(platform, rsdt, signature, table);
}

bool AcpiFindTable(Platform& platform, uint32_t signature, uint64_t* table) {
  uint64_t rsdp = 0;
  if (!AcpiFindRsdp(platform, &rsdp)) return false;
  if (platform.PhysRead8(rsdp + kRsdpRevision) >= 2) {
    uint64_t xsdt = platform.PhysRead64(rsdp + kRsdpXsdtAddress);
    if (xsdt != 0 && xsdt != kAllOnes && SearchXsdt(platform, xsdt, signature, table)) {
      return true;
    }
  }
  uint64_t rsdt = 0;
  if (!RsdtOf(platform, rsdp, &rsdt)) return false;
  return SearchRsdt(platform, rsdt, signature, table);
}

uint32_t LocateDmar(Platform& platform, DmarCopy& dmar) {
  uint64_t rsdp = 0;
  if (!AcpiFindRsdp(platform, &rsdp)) return kStatusNoRsdp;
  // Only the RSDT is searched for the DMAR.
  uint64_t table = 0;
  if (!AcpiFindTableRsdt(platform, AcpiSignature("DMAR"), &table)) return kStatusNoDmar;
  uint32_t length = platform.PhysRead32(table + kTableLength);
  auto* copy = static_cast<uint8_t*>(platform.AllocateBuffer(length));
  if (copy == nullptr) return kStatusNoMemory;
  platform.PhysReadBlock(table, copy, length);
  dmar.Table = copy;
  dmar.Length = length;
  return kStatusSuccess;
}

void ReleaseDmar(Platform& platform, DmarCopy& dmar) {
  if (dmar.Table != nullptr) platform.FreeBuffer(dmar.Table);
  dmar.Table = nullptr;
  dmar.Length = 0;
}

}  // namespace q64
