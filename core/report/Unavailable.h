// Facts the platform cannot give at all (Platform::Available): each has a
// stable identifier for machine-readable reports and the one console line
// that says it was not read.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace q64 {

struct UnavailableFact {
  Facility Which;
  const char* Id;        // stable: "cr4", "getsec", "tis", "smbios", "tseg-end",
                         // "error-status-2"
  const char16_t* Text;  // the console line, without its line end
  bool Printed;          // false for a fact only the JSON report uses
};

// Bit (1 << Facility) for each facility the platform could not reach.
struct UnavailableFacts {
  uint32_t Mask;
};

// Every fact in the order they print; count in kFacilityCount.
const UnavailableFact* UnavailableFactTable();

inline bool IsUnavailable(const UnavailableFacts& facts, Facility which) {
  return (facts.Mask & (1u << static_cast<uint32_t>(which))) != 0;
}

// Asks the platform about every facility.
void CollectUnavailable(Platform& platform, UnavailableFacts& facts);

// One yellow line for each unavailable fact; nothing when there is none.
void PrintUnavailable(Platform& platform, const UnavailableFacts& facts);

}  // namespace q64
