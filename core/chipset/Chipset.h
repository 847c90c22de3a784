// Chipset identification: MCH and PCH identity, family and chipset-side QEL
// bits, and the "Chipset Information" section.
#pragma once

#include <cstdint>

#include "report/Results.h"
#include "platform/Platform.h"

namespace q64 {

inline constexpr uint64_t kFamilyUnknown = 777;

struct ChipsetIdentity {
  uint64_t PlatformId;
  uint64_t CpuSignature;
  uint64_t MchDid;
  uint64_t MchRid;
  uint64_t MchFamily;
  uint64_t PchDid;
  uint64_t PchRid;
  uint64_t PchFamily;
  uint64_t MchBar;
  uint64_t PchLpcE8;
  uint64_t PchLpcE4;
  uint64_t ImcCfgD8;
  uint64_t ImcCfgD4;
  uint64_t ImcRemapBar;
  uint64_t MchQelEnable;
  uint64_t MchProductionKey;
  uint64_t QelEnable;
  uint64_t PchFeatureBits;
  uint64_t MchBar50FC;
  uint64_t McDpr;
  uint64_t TsegBase;
  uint32_t D22Reg6C;
  // For the JSON report only (ReadTsegEnd): B0:D0:F0 register 0xB4, the
  // base of the GTT stolen memory, where TSEG ends.
  bool BgsmRead;
  uint64_t Bgsm;
};

void IdentifyChipset(Platform& platform, ChipsetIdentity& chipset, CheckResults& results);
void ShowChipsetSection(Platform& platform, const ChipsetIdentity& chipset);

// Reads the register where TSEG ends, on MCH families 1 to 7 (whose TSEG
// lies from its base register up to the GTT stolen memory). No check uses
// it and the console never shows it; the report's memory map draws TSEG
// with it.
void ReadTsegEnd(Platform& platform, ChipsetIdentity& chipset);

struct JsonOut;
struct UnavailableFacts;
// The "chipset" section of the JSON report (chipset/ChipsetReport.cpp).
void WriteChipsetReport(JsonOut& o, const ChipsetIdentity& c, const UnavailableFacts& unavailable);

}  // namespace q64
