// Facts the platform cannot give at all (Platform::Available): each has a
// stable identifier for machine-readable reports and the one console line
// that says it was not read.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace q64 {

struct UnavailableFact {
  Facility Which;
  // stable: "cr4", "getsec", "tis", "smbios", "tseg-end", "tpm-in-use",
  // "offline-processors",
  // "error-status-2"
  const char* Id;
  const char16_t* Text;  // the console line, without its line end
  bool Printed;          // false for a fact only the JSON report uses
};

inline constexpr uint32_t kListedOfflineProcessors = 16;
inline constexpr uint32_t kOfflineTextSize = 256;

// Bit (1 << Facility) for each facility the platform could not reach.
struct UnavailableFacts {
  uint32_t Mask;
  // The run found no TPM at all: the TIS registers are not held by a
  // driver, there is simply no device (their line says so).
  bool NoTpmDevice;
  // Processors the MADT lists enabled that the run could not reach: how
  // many, the first APIC IDs, and the line that names them.
  uint32_t OfflineCount;
  uint32_t OfflineApicIds[kListedOfflineProcessors];
  char16_t OfflineText[kOfflineTextSize];
};

// Records the offline processors (count of them, the first APIC IDs in ids)
// and makes their line.
void SetOfflineProcessors(UnavailableFacts& facts, uint32_t count, const uint32_t* ids);

// Every fact in the order they print; count in kFacilityCount.
const UnavailableFact* UnavailableFactTable();

inline bool IsUnavailable(const UnavailableFacts& facts, Facility which) {
  return (facts.Mask & (1u << static_cast<uint32_t>(which))) != 0;
}

// The line (console and JSON) of one unavailable fact in this run.
const char16_t* UnavailableText(const UnavailableFacts& facts, const UnavailableFact& fact);

// Asks the platform about every facility.
void CollectUnavailable(Platform& platform, UnavailableFacts& facts);

// One yellow line for each unavailable fact; nothing when there is none.
void PrintUnavailable(Platform& platform, const UnavailableFacts& facts);

}  // namespace q64
