// Without MP services the processor count and the ILP's position come from
// the ACPI MADT (ACPI 6.x section 5.2.12), read in place.
#include "acpi/Acpi.h"
#include "report/Console.h"
#include "cpu/Processors.h"

namespace q64 {
namespace {

constexpr uint32_t kMsrIa32ApicBase = 0x1B;
constexpr uint64_t kApicIdRegister = 0x20;

// MADT layout: the common header's Length at offset 4, the interrupt
// controller structures from offset 44, each with type (byte 0) and length
// (byte 1).
constexpr uint64_t kMadtLengthOffset = 4;
constexpr uint64_t kMadtFirstStructure = 44;
constexpr uint64_t kStructureHeaderSize = 2;

// Processor Local APIC structure (type 0): APIC ID at byte 3, flags at byte 4
// with bit 0 "enabled".
constexpr uint8_t kTypeLocalApic = 0;
constexpr uint64_t kLocalApicIdOffset = 3;
constexpr uint64_t kLocalApicFlagsOffset = 4;
constexpr uint64_t kLocalApicMinLength = kLocalApicFlagsOffset + 1;

// Processor Local x2APIC structure (type 9): APIC ID at byte 4 (32 bits),
// flags at byte 8.
constexpr uint8_t kTypeLocalX2Apic = 9;
constexpr uint64_t kX2ApicIdOffset = 4;
constexpr uint64_t kX2ApicFlagsOffset = 8;
constexpr uint64_t kX2ApicMinLength = kX2ApicFlagsOffset + 1;

}  // namespace

void CollectProcessorsFromMadt(Platform& platform, ProcessorTable& table) {
  uint64_t madt = 0;
  if (!AcpiFindTable(platform, AcpiSignature("APIC"), &madt)) {
    ConsolePrint(platform, u"ERROR: ACPI MADT table not found and MpService not present.\n");
    table.NoMadt = 1;
    return;
  }

  table.ProcessorCount = 0;
  table.IlpIndex = 0;
  uint64_t apicBase = platform.MsrRead(kMsrIa32ApicBase) & 0xFFFFF000;
  uint32_t ownApicId = platform.PhysRead32(apicBase + kApicIdRegister) >> 24;

  uint64_t length = platform.PhysRead32(madt + kMadtLengthOffset);
  uint64_t offset = kMadtFirstStructure;
  // Each structure's header and body must lie inside the table's Length; a
  // zero length would never advance.
  while (offset <= length && length - offset >= kStructureHeaderSize) {
    uint8_t type = platform.PhysRead8(madt + offset);
    uint8_t size = platform.PhysRead8(madt + offset + 1);
    if (size == 0 || size > length - offset) break;
    if (type == kTypeLocalApic && size >= kLocalApicMinLength) {
      uint8_t flags = platform.PhysRead8(madt + offset + kLocalApicFlagsOffset);
      if ((flags & 1) != 0) {
        if (platform.PhysRead8(madt + offset + kLocalApicIdOffset) == ownApicId) {
          table.IlpIndex = table.ProcessorCount;
        }
        ++table.ProcessorCount;
      }
    }
    offset += size;
  }
}

void RecordMadtApicIds(Platform& platform, ProcessorTable& table) {
  uint64_t madt = 0;
  if (!AcpiFindTable(platform, AcpiSignature("APIC"), &madt)) return;
  uint64_t number = 0;
  uint64_t length = platform.PhysRead32(madt + kMadtLengthOffset);
  uint64_t offset = kMadtFirstStructure;
  while (offset <= length && length - offset >= kStructureHeaderSize &&
         number < table.ProcessorCount) {
    uint8_t type = platform.PhysRead8(madt + offset);
    uint8_t size = platform.PhysRead8(madt + offset + 1);
    if (size == 0 || size > length - offset) break;
    if (type == kTypeLocalApic && size >= kLocalApicMinLength &&
        (platform.PhysRead8(madt + offset + kLocalApicFlagsOffset) & 1) != 0) {
      if (ProcessorRecord* r = ProcessorSlot(table, number); r != nullptr) {
        r->ApicId = platform.PhysRead8(madt + offset + kLocalApicIdOffset);
        r->ApicIdKnown = 1;
      }
      ++number;
    }
    offset += size;
  }
}

uint32_t FindOfflineProcessors(Platform& platform, const ProcessorTable& table, uint32_t* ids,
                               uint32_t capacity) {
  uint64_t madt = 0;
  if (!AcpiFindTable(platform, AcpiSignature("APIC"), &madt)) return 0;
  const uint64_t records =
      table.ProcessorCount < table.SlotCount ? table.ProcessorCount : table.SlotCount;
  uint32_t found = 0;
  uint64_t length = platform.PhysRead32(madt + kMadtLengthOffset);
  uint64_t offset = kMadtFirstStructure;
  while (offset <= length && length - offset >= kStructureHeaderSize) {
    uint8_t type = platform.PhysRead8(madt + offset);
    uint8_t size = platform.PhysRead8(madt + offset + 1);
    if (size == 0 || size > length - offset) break;
    bool enabled = false;
    uint32_t apicId = 0;
    if (type == kTypeLocalApic && size >= kLocalApicMinLength) {
      enabled = (platform.PhysRead8(madt + offset + kLocalApicFlagsOffset) & 1) != 0;
      apicId = platform.PhysRead8(madt + offset + kLocalApicIdOffset);
    } else if (type == kTypeLocalX2Apic && size >= kX2ApicMinLength) {
      enabled = (platform.PhysRead8(madt + offset + kX2ApicFlagsOffset) & 1) != 0;
      apicId = platform.PhysRead32(madt + offset + kX2ApicIdOffset);
    }
    if (enabled) {
      bool collected = false;
      for (uint64_t i = 0; i < records && !collected; ++i) {
        collected = table.Records[i].ApicId == apicId;
      }
      if (!collected) {
        if (found < capacity) ids[found] = apicId;
        ++found;
      }
    }
    offset += size;
  }
  return found;
}

}  // namespace q64
