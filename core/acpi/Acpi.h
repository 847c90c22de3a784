// ACPI table lookup (ACPI 6.x section 5.2) and the DMAR copy.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace q64 {

// A four-character table signature as the little-endian u32 of its bytes.
constexpr uint32_t AcpiSignature(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// The tool's private copy of the DMAR table.
struct DmarCopy {
  uint8_t* Table;   // AllocateBuffer copy, or null
  uint32_t Length;  // bytes in Table
};

// Each returns false when there is nothing to find.
bool AcpiFindRsdp(Platform& platform, uint64_t* rsdp);
bool AcpiFindTableRsdt(Platform& platform, uint32_t signature, uint64_t* table);
bool AcpiFindTable(Platform& platform, uint32_t signature, uint64_t* table);

// Status 0, 22 (no RSDP), 5 (no DMAR in the RSDT) or 16 (no memory).
uint32_t LocateDmar(Platform& platform, DmarCopy& dmar);
void ReleaseDmar(Platform& platform, DmarCopy& dmar);

}  // namespace q64
