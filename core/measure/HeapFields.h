// Fields of the SinitMleData and OsSinitData heap tables that the replay and
// the PCR section read, at the body offsets of their layout. Callers bound
// them by the heap region (HeapTableReach), not by the table's size field:
// a field beyond the region reads as zero, so nothing outside the heap is
// touched.
#pragma once

#include <cstdint>

#include "heap/Heap.h"
#include "measure/Pcr.h"
#include "platform/Platform.h"

namespace q64::measure {

// SinitMleData body offsets.
inline constexpr uint64_t kSmVersion = 0;
inline constexpr uint64_t kSmBiosAcmId = 4;
inline constexpr uint64_t kSmEdxSenterFlags = 24;
inline constexpr uint64_t kSmMsegValid = 28;
inline constexpr uint64_t kSmSinitHash = 36;
inline constexpr uint64_t kSmMleHash = 56;
inline constexpr uint64_t kSmStmHash = 76;
inline constexpr uint64_t kSmLcpPolicyHash = 96;
inline constexpr uint64_t kSmPolicyControl = 116;
inline constexpr uint64_t kSmScrtmStatus = 144;

// OsSinitData body offsets.
inline constexpr uint64_t kOsVersion = 0;
inline constexpr uint64_t kOsCapabilities = 80;

inline constexpr uint32_t kCapabilityDetails = 0x20;
inline constexpr uint32_t kCapabilityStm = 0x08;
inline constexpr uint32_t kPolicyControlCapabilities = 0x4;

// Copies length bytes of the table body at offset into out; bytes beyond
// size (counted from the table's start, as a size field is) or of a table
// that was not located are zero.
inline void ReadTableBytes(Platform& platform, uint64_t body, uint64_t size, uint64_t offset,
                           uint8_t* out, uint64_t length) {
  uint64_t bodyBytes = size > kHeapTableSizeField ? size - kHeapTableSizeField : 0;
  for (uint64_t i = 0; i < length; ++i) {
    bool inside = body != 0 && offset + i < bodyBytes;
    out[i] = inside ? platform.PhysRead8(body + offset + i) : 0;
  }
}

inline uint64_t ReadTableLe(Platform& platform, uint64_t body, uint64_t size, uint64_t offset,
                            uint32_t width) {
  uint8_t bytes[8] = {};
  ReadTableBytes(platform, body, size, offset, bytes, width);
  uint64_t value = 0;
  for (uint32_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

struct SinitMleFields {
  uint32_t Version;
  uint8_t BiosAcmId[kPcrDigestBytes];
  uint8_t EdxSenterFlags[4];  // as they lie in memory
  uint8_t MsegValid[8];
  uint8_t SinitHash[kPcrDigestBytes];
  uint8_t MleHash[kPcrDigestBytes];
  uint8_t StmHash[kPcrDigestBytes];
  uint8_t LcpPolicyHash[kPcrDigestBytes];
  uint8_t PolicyControl[4];
  uint8_t ScrtmStatus[4];
  uint8_t Capabilities[4];  // OsSinitData
};

inline SinitMleFields ReadSinitMleFields(Platform& platform, const HeapTables& heap) {
  SinitMleFields f{};
  uint64_t b = heap.SinitMleDataBody;
  uint64_t s = HeapTableReach(heap, b);
  f.Version = static_cast<uint32_t>(ReadTableLe(platform, b, s, kSmVersion, 4));
  ReadTableBytes(platform, b, s, kSmBiosAcmId, f.BiosAcmId, kPcrDigestBytes);
  ReadTableBytes(platform, b, s, kSmEdxSenterFlags, f.EdxSenterFlags, 4);
  ReadTableBytes(platform, b, s, kSmMsegValid, f.MsegValid, 8);
  ReadTableBytes(platform, b, s, kSmSinitHash, f.SinitHash, kPcrDigestBytes);
  ReadTableBytes(platform, b, s, kSmMleHash, f.MleHash, kPcrDigestBytes);
  ReadTableBytes(platform, b, s, kSmStmHash, f.StmHash, kPcrDigestBytes);
  ReadTableBytes(platform, b, s, kSmLcpPolicyHash, f.LcpPolicyHash, kPcrDigestBytes);
  ReadTableBytes(platform, b, s, kSmPolicyControl, f.PolicyControl, 4);
  ReadTableBytes(platform, b, s, kSmScrtmStatus, f.ScrtmStatus, 4);
  ReadTableBytes(platform, heap.OsSinitDataBody, HeapTableReach(heap, heap.OsSinitDataBody),
                 kOsCapabilities, f.Capabilities, 4);
  return f;
}

inline uint32_t Le32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace q64::measure
