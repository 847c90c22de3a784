// Which section of the report holds the data a check's finding judges: the
// key of that section in the JSON report ("processors", "chipset",
// "launch_registers", "heap", "tpm", "pcr_replay", "acm", "dmar").
#pragma once

#include <cstdint>

namespace q64 {

enum class ResultMask : uint8_t { Warnings, Errors, Errors2, Information };

// The section's key, or null for a bit no check sets.
const char* FindingSection(ResultMask mask, uint64_t bit);

}  // namespace q64
