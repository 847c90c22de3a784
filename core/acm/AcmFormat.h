// Layout of an authenticated code module as the tool reads it: the module
// header, the Chipset ACM Information Table after the header and scratch
// area, and the chipset and processor ID lists. All fields are
// little-endian.
#pragma once

#include <cstdint>

namespace q64::acm {

// Module header.
inline constexpr uint64_t kModuleType = 0x00;
inline constexpr uint64_t kHeaderLen = 0x04;
inline constexpr uint64_t kHeaderVersion = 0x08;
inline constexpr uint64_t kChipsetId = 0x0C;        // u16
inline constexpr uint64_t kFlags = 0x0E;            // u16
inline constexpr uint64_t kModuleVendor = 0x10;
inline constexpr uint64_t kDate = 0x14;
inline constexpr uint64_t kSize = 0x18;             // 4-byte units
inline constexpr uint64_t kCpuMinAcmVersion = 0x1C;  // or QEL SVN (u16) and SE SVN (u16 at 0x1E)
inline constexpr uint64_t kSeSvn = 0x1E;
inline constexpr uint64_t kCodeControl = 0x20;
inline constexpr uint64_t kErrorEntryPoint = 0x24;
inline constexpr uint64_t kGdtLimit = 0x28;
inline constexpr uint64_t kGdtBasePtr = 0x2C;
inline constexpr uint64_t kSegSel = 0x30;
inline constexpr uint64_t kEntryPoint = 0x34;
inline constexpr uint64_t kKeySize = 0x78;      // 4-byte units
inline constexpr uint64_t kScratchSize = 0x7C;  // 4-byte units
inline constexpr uint64_t kRsaPubKey = 0x80;
inline constexpr uint64_t kRsaPubExp = 0x180;
inline constexpr uint64_t kRsaSig = 0x184;
inline constexpr uint64_t kRsaSigBytes = 256;
// The header fields the tool reads at fixed offsets end with RSASig. On a
// module with a key longer than 256 bytes, RSAPubExp and RSASig lie inside
// the key (docs/acm.md).
inline constexpr uint64_t kFixedHeaderBytes = kRsaSig + kRsaSigBytes;  // 0x284

inline constexpr uint32_t kModuleTypeChipset = 2;
inline constexpr uint32_t kModuleVendorId = 0x8086;
inline constexpr uint16_t kFlagDebugSigned = 0x8000;
inline constexpr uint16_t kFlagPreProduction = 0x4000;

// Chipset ACM Information Table. It lies (HeaderLen + ScratchSize) x 4 bytes
// from the start, right after the header and the scratch area; kInfoTable is
// where that is for the usual HeaderLen 0xA1 and ScratchSize 0x8F. Field
// offsets below are relative to the table.
inline constexpr uint64_t kInfoTable = 0x4C0;
inline constexpr uint64_t kInfoUuid = 0x00;  // 4 x u32
inline constexpr uint64_t kInfoChipsetAcmType = 0x10;  // u8
inline constexpr uint64_t kInfoVersion = 0x11;         // u8
inline constexpr uint64_t kInfoLength = 0x12;          // u16
inline constexpr uint64_t kInfoChipsetIdList = 0x14;
inline constexpr uint64_t kInfoOsSinitDataVer = 0x18;
inline constexpr uint64_t kInfoMinMleHeaderVer = 0x1C;
inline constexpr uint64_t kInfoCapabilities = 0x20;
inline constexpr uint64_t kInfoAcmVersion = 0x24;   // u8
inline constexpr uint64_t kInfoAcmRevision = 0x25;  // 3 x u8, most significant at 0x27
inline constexpr uint64_t kInfoProcessorIdList = 0x28;  // Version 4 and later
inline constexpr uint64_t kInfoTableBytes = 0x2C;

// The table's offset for a module's HeaderLen and ScratchSize (both in
// 4-byte units), in 64 bits so that no pair of fields overflows it. An
// offset that would put the table among the header fields read at fixed
// offsets (below 0x284) describes no layout at all, HeaderLen 0 for one:
// such a module is read at the usual 0x4C0 (docs/acm.md).
constexpr uint64_t InfoTableAt(uint32_t headerLen, uint32_t scratchSize) {
  uint64_t offset = (static_cast<uint64_t>(headerLen) + scratchSize) * 4;
  return offset < kFixedHeaderBytes ? kInfoTable : offset;
}

inline constexpr uint8_t kAcmTypeSinit = 1;
inline constexpr uint8_t kInfoVersionProcessorList = 4;

// The module hash takes bytes 0x00..0x7F and then the module from its
// information table on, leaving out the key, exponent, signature and
// scratch area.
inline constexpr uint64_t kHashedHeadBytes = 0x80;

// Chipset ID list: u32 count, then 16-byte entries.
inline constexpr uint64_t kListCount = 0;
inline constexpr uint64_t kListEntries = 4;
inline constexpr uint64_t kChipsetEntryBytes = 16;
inline constexpr uint64_t kChipsetEntryFlags = 0;  // u32; bit 0: RevisionID is a mask
inline constexpr uint64_t kChipsetEntryVendorId = 4;
inline constexpr uint64_t kChipsetEntryDeviceId = 6;
inline constexpr uint64_t kChipsetEntryRevisionId = 8;
inline constexpr uint32_t kChipsetRevisionIsMask = 0x1;

// Processor ID list: u32 count, then 24-byte entries.
inline constexpr uint64_t kProcessorEntryBytes = 24;
inline constexpr uint64_t kProcessorEntryFms = 0;
inline constexpr uint64_t kProcessorEntryFmsMask = 4;
inline constexpr uint64_t kProcessorEntryPlatformId = 8;     // u64
inline constexpr uint64_t kProcessorEntryPlatformMask = 16;  // u64

// Flash window below 4 GiB: pages from the top down, above the floor.
inline constexpr uint64_t kFlashScanTop = 0xFFFFF000;
inline constexpr uint64_t kFlashScanFloor = 0xFFD00000;  // not examined itself
inline constexpr uint64_t kFlashPage = 0x1000;
inline constexpr uint64_t kFlashWindowEnd = 0x100000000;  // 4 GiB

}  // namespace q64::acm
