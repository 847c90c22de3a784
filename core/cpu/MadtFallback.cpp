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

}  // namespace q64
