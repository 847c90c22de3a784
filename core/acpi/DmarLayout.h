// The DMAR table as the checks and the JSON report read it (ACPI DMAR
// table; little-endian): named offsets of its header, its remapping
// structures and their device scopes.
#pragma once

#include <cstdint>

namespace q64::dmar {

inline constexpr uint64_t kTableLengthOffset = 4;
inline constexpr uint64_t kFirstStructureOffset = 48;  // the DMAR header's size

// Remapping structure header.
inline constexpr uint64_t kStructTypeOffset = 0;
inline constexpr uint64_t kStructLengthOffset = 2;
inline constexpr uint64_t kStructHeaderSize = 4;
inline constexpr uint8_t kTypeDrhd = 0;
inline constexpr uint8_t kTypeRmrr = 1;
inline constexpr uint8_t kLastKnownType = 4;
// A walk examines at most this many structures.
inline constexpr uint32_t kMaxStructures = 102;

// DRHD and RMRR bodies; each holds its device scopes from its scope offset,
// which is also the shortest such structure. The RMRR's base address lies
// where the DRHD's does.
inline constexpr uint64_t kDrhdFlagsOffset = 4;
inline constexpr uint64_t kDrhdBaseOffset = 8;
inline constexpr uint64_t kDrhdScopesOffset = 16;
inline constexpr uint64_t kRmrrScopesOffset = 24;

// Device scope; path entries (device, function) start at kScopePathOffset,
// which is also the shortest scope.
inline constexpr uint64_t kScopeTypeOffset = 0;
inline constexpr uint64_t kScopeLengthOffset = 1;
inline constexpr uint64_t kScopeEnumerationIdOffset = 4;
inline constexpr uint64_t kScopeStartBusOffset = 5;
inline constexpr uint64_t kScopePathOffset = 6;

}  // namespace q64::dmar
