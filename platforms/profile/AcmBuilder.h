// Builds authenticated code modules from fields, for profiles and tests:
// header, key, exponent, signature, information table and both ID lists,
// laid out as the tool reads them. The information table lies where
// HeaderLen and ScratchSize put it (acm::InfoTableAt). Any field may be set to a value a real
// module would never carry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace q64::sim {

struct AcmChipsetEntry {
  uint32_t Flags = 0;
  uint16_t VendorId = 0x8086;
  uint16_t DeviceId = 0;
  uint16_t RevisionId = 0;
};

struct AcmProcessorEntry {
  uint32_t Fms = 0;
  uint32_t FmsMask = 0xFFFFFFFF;
  uint64_t PlatformId = 0;
  uint64_t PlatformMask = 0;
};

struct AcmSpec {
  // header
  uint32_t ModuleType = 2;
  uint32_t HeaderLen = 0xA1;
  uint32_t HeaderVersion = 0x30000;
  uint16_t ChipsetId = 0;
  uint16_t Flags = 0;
  uint32_t ModuleVendor = 0x8086;
  uint32_t Date = 0x20140101;
  std::optional<uint32_t> Size;  // default: the bytes built, in 4-byte units
  uint32_t CpuMinAcmVersion = 0;
  uint32_t CodeControl = 0;
  uint32_t ErrorEntryPoint = 0;
  uint32_t GdtLimit = 0;
  uint32_t GdtBasePtr = 0;
  uint32_t SegSel = 0;
  uint32_t EntryPoint = 0;
  std::optional<uint32_t> KeySize;  // default: the key's length in 4-byte units
  uint32_t ScratchSize = 0x8F;
  // At 0x80, laid over the exponent and signature where it is longer than
  // 256 bytes (they keep their fixed offsets).
  std::vector<uint8_t> Key = DefaultKey();
  uint32_t Exponent = 0x10001;
  std::vector<uint8_t> Signature = DefaultSignature();  // at most 256 bytes, at 0x184

  // Chipset ACM Information Table
  std::array<uint32_t, 4> Uuid{};
  uint8_t AcmType = 0;  // 1: SINIT
  uint8_t Version = 4;
  std::optional<uint16_t> Length;          // default 0x2C (0x28 below Version 4)
  std::optional<uint32_t> ChipsetIdList;   // default: where the list is laid
  std::optional<uint64_t> ListsAt;         // where the chipset list is laid; default: after the table
  uint32_t OsSinitDataVer = 0;
  uint32_t MleHeaderVer = 0;
  uint32_t Capabilities = 0;
  uint8_t AcmVersion = 0;
  std::array<uint8_t, 3> AcmRevision{};    // as printed: most significant first
  std::optional<uint32_t> ProcessorIdList;  // default: right after the chipset list
  std::vector<AcmChipsetEntry> Chipsets;
  std::optional<uint32_t> ChipsetCount;    // default: Chipsets.size()
  std::vector<AcmProcessorEntry> Processors;  // written from Version 4 on
  std::optional<uint32_t> ProcessorCount;  // default: Processors.size()

  uint32_t CodeSize = 0x100;          // body bytes after the lists
  std::optional<uint64_t> Bytes;      // cut or zero-extend the result to this length

  static std::vector<uint8_t> DefaultKey();        // 0x00, 0x01 ... 0xFF
  static std::vector<uint8_t> DefaultSignature();  // 0xFF, 0xFE ... 0x00
};

// Tables that lie further than this are not laid out (their offset stays
// what HeaderLen and ScratchSize say), nor are lists asked for there.
inline constexpr uint64_t kAcmBuildLimit = 0x1000000;

std::vector<uint8_t> BuildAcm(const AcmSpec& spec);

}  // namespace q64::sim
