/*
 * Classifies the host bridge and the LPC bridge by PCI device ID, reads the registers that suit
 * each family and prints what was found. IdentifyChipset comes first: it fills ChipsetIdentity and
 * ORs findings into CheckResults. ReadTsegEnd and ShowChipsetSection then work from the stored
 * family numbers, so calling them earlier would choose the wrong branches. The family decides
 * which fields are filled, and the display switches on the same numbers to pick its lines.
 */
#include "chipset/Chipset.h"
#include "report/ResultBits.h"

#include <cstddef>

#include "report/Console.h"

namespace q64 {
namespace {

// Configuration space locations: the host bridge (MCH) is B0:D0:F0, the LPC
// bridge (PCH) B0:D31:F0.
constexpr uint32_t kMchDevice = 0;
constexpr uint32_t kPchDevice = 31;
constexpr uint32_t kD22Device = 22;

constexpr uint32_t kRegId = 0x00;        // device ID in bits 31:16
constexpr uint32_t kRegRevision = 0x08;  // revision ID in bits 7:0
constexpr uint32_t kRegMchBar = 0x48;    // bit 0: MCHBAR enable
constexpr uint32_t kRegMcDpr = 0x5C;
constexpr uint32_t kRegTsegBase = 0xB8;
constexpr uint32_t kRegBgsm = 0xB4;
constexpr uint32_t kRegD22Status = 0x6C;

// The PCH feature window: an index register and the data register that
// answers for the index last written.
constexpr uint32_t kRegPchFeatureIndex = 0xE4;
constexpr uint32_t kRegPchFeatureData = 0xE8;

// Memory controller inside the processor (MCH family 0): configuration
// function 2 of device 8 or 20, and its remap BAR window.
constexpr uint32_t kImcFunction = 2;
constexpr uint32_t kRegImcCfgD4 = 0xD4;
constexpr uint32_t kRegImcCfgD8 = 0xD8;
constexpr uint64_t kImcSignatureSplit = 0x106E0;  // above: device 8, else device 20
constexpr uint32_t kMsrPlatformId = 0x17;
constexpr uint32_t kMsrImcBase = 0x300;
// Keeps bits 20 to 31 of the MSR, giving a base below 4 GB aligned to 1 MB.
constexpr uint64_t kImcBaseMask = 0xFFF00000;

// Offsets from MCHBAR, unlike kQelEnableRegister below, which is a complete physical address and
// can be read whatever MCHBAR holds.
constexpr uint64_t kMchQelEnableOffset = 0x28;
constexpr uint64_t kMchBarLockOffset = 0x50FC;
// Bits 0, 1, 2 and 7, which must all be set: 0x86 fails the test because bit 0 is clear.
constexpr uint64_t kMchBarLockBits = 0x87;
constexpr uint64_t kQelEnableRegister = 0xFED30010;

constexpr uint64_t kBit4 = 0x10;
constexpr uint64_t kBit5 = 0x20;
constexpr uint64_t kBit6 = 0x40;
constexpr uint64_t kBit30 = 0x40000000;

// Result bits this identification sets.

struct FamilyRange {
  uint16_t Lowest;
  uint16_t Highest;
  uint64_t Family;
};

// Searched in order, bounds inclusive, first match wins.
constexpr FamilyRange kMchFamilies[] = {
    {0xD130, 0xD137, 0}, {0x0040, 0x006F, 1}, {0x0100, 0x0108, 2}, {0x0150, 0x0158, 3},
    {0x0C00, 0x0D0F, 4}, {0x0A00, 0x0A0F, 5}, {0x1604, 0x1618, 6}, {0x1904, 0x1924, 7},
};

// These family numbers are separate from the MCH ones: PCH family 1 says nothing about MCH family
// 1.
constexpr FamilyRange kPchFamilies[] = {
    {0x3B00, 0x3B16, 0}, {0x1C42, 0x1C60, 1}, {0x1E40, 0x1E60, 2},
    {0x8C41, 0x8C50, 3}, {0x9CC1, 0x9CC9, 4},
};

// The array size is deduced, so one search serves both tables. For example, MCH device ID 0x0154
// falls in 0x0150 to 0x0158 and gives 3, while 0x0109 lies in a gap between rows and gives
// kFamilyUnknown.
template <size_t N>
uint64_t FamilyOf(const FamilyRange (&table)[N], uint64_t deviceId) {
  for (const FamilyRange& row : table) {
    if (row.Lowest <= deviceId && deviceId <= row.Highest) return row.Family;
  }
  return kFamilyUnknown;
}

uint32_t ReadMch(Platform& platform, uint32_t reg) {
  return platform.PciConfigRead32(0, kMchDevice, 0, reg);
}

uint32_t ReadPch(Platform& platform, uint32_t reg) {
  return platform.PciConfigRead32(0, kPchDevice, 0, reg);
}

// Needs CpuSignature already stored, since it selects the device number used for both the
// configuration reads and the memory address.
void ReadImcDetails(Platform& platform, ChipsetIdentity& chipset, CheckResults& results) {
  uint32_t device = chipset.CpuSignature > kImcSignatureSplit ? 8 : 20;
  chipset.ImcCfgD8 = platform.PciConfigRead32(0, device, kImcFunction, kRegImcCfgD8);
  // The sense is inverted here: a set bit 5 means disabled, whereas the other MCH families raise
  // this error when an enable bit is clear.
  if ((chipset.ImcCfgD8 & kBit5) != 0) results.Errors |= kErrMchNotQel;
  uint64_t imcBase = platform.MsrRead(kMsrImcBase) & kImcBaseMask;
  // Each device number owns a 0x8000-byte window above the base, so device 8 reads at base +
  // 0x40180 and device 20 at base + 0xA0180.
  chipset.ImcRemapBar = platform.PhysRead64(imcBase + device * 0x8000ull + 0x180);
  chipset.ImcCfgD4 = platform.PciConfigRead32(0, device, kImcFunction, kRegImcCfgD4);
}

void ReadFamily1Details(Platform& platform, ChipsetIdentity& chipset, CheckResults& results) {
  uint32_t mchBarRegister = ReadMch(platform, kRegMchBar);
  // The address bits are kept even when MCHBAR is disabled, and the enable
  // bit below is read there all the same.
  chipset.MchBar = mchBarRegister & ~1u;
  if ((mchBarRegister & 1) == 0) results.Warnings |= kWarnMchDisabled;
  uint64_t base = chipset.MchBar & 0xFFFFFFFF;
  // With a register value of 0xFED10001, MchBar is 0xFED10000 and this reads 0xFED10028, keeping
  // bit 0.
  chipset.MchQelEnable = platform.PhysRead64(base + kMchQelEnableOffset) & 1;
  if (chipset.MchQelEnable == 0) results.Errors |= kErrMchNotQel;
  chipset.MchProductionKey = ReadMch(platform, kRegRevision) != 0 ? 1 : 0;
}

// Unlike family 1, a disabled MCHBAR is stored as 0 and nothing is read through it. That zero also
// tells ShowChipsetSection that MchBar50FC was not read.
void ReadLaterFamilyDetails(Platform& platform, ChipsetIdentity& chipset, CheckResults& results) {
  uint32_t mchBarRegister = ReadMch(platform, kRegMchBar);
  if ((mchBarRegister & 1) == 0) {
    results.Warnings |= kWarnMchDisabled;
    chipset.MchBar = 0;
  } else {
    chipset.MchBar = mchBarRegister & ~1u;
    // Family 2 skips the lock check, so it cannot raise kErr2CsNotLocked; the display leaves out
    // its 0x50FC line to match.
    if (chipset.MchFamily >= 3) {
      chipset.MchBar50FC = platform.PhysRead64(chipset.MchBar + kMchBarLockOffset);
      if ((chipset.MchBar50FC & kMchBarLockBits) != kMchBarLockBits) {
        results.Errors2 |= kErr2CsNotLocked;
      }
    }
  }
  // Read outside the MCHBAR branch because the address is fixed, so the enable check also runs
  // when MCHBAR is disabled.
  chipset.QelEnable = platform.PhysRead64(kQelEnableRegister) & 1;
  if (chipset.QelEnable == 0) results.Errors |= kErrMchNotQel;
}

// Dispatches on MchFamily, which must be set beforehand. An unknown family reads nothing and
// raises no error here, leaving the detail fields as the caller initialised them.
void ReadMchDetails(Platform& platform, ChipsetIdentity& chipset, CheckResults& results) {
  switch (chipset.MchFamily) {
    case 0:
      ReadImcDetails(platform, chipset, results);
      break;
    case 1:
      ReadFamily1Details(platform, chipset, results);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      ReadLaterFamilyDetails(platform, chipset, results);
      break;
    default:
      break;
  }
}

void ReadPchDetails(Platform& platform, ChipsetIdentity& chipset, CheckResults& results) {
  switch (chipset.PchFamily) {
    case 0:
      // Family 0 reads 0xE8 and 0xE4 as two plain registers. The index and data pairing applies to
      // families 1 and 2, so no index is written here.
      chipset.PchLpcE8 = ReadPch(platform, kRegPchFeatureData);
      if ((chipset.PchLpcE8 & kBit30) == 0) results.Errors |= kErrPchNotQel;
      chipset.PchLpcE4 = ReadPch(platform, kRegPchFeatureIndex);
      break;
    case 1:
    case 2:
      // The program's only PCI writes; the index is left at 4.
      platform.PciConfigWrite32(0, kPchDevice, 0, kRegPchFeatureIndex, 0);
      // The index write must come before each data read, since the data register answers for the
      // last index. Index 0 supplies bit 4 and index 4 supplies bit 30; as the bits differ, both
      // fit in one field, for example 0x10 and 0x40000000 combine to 0x40000010.
      chipset.PchFeatureBits = ReadPch(platform, kRegPchFeatureData) & kBit4;
      platform.PciConfigWrite32(0, kPchDevice, 0, kRegPchFeatureIndex, 4);
      chipset.PchFeatureBits |= ReadPch(platform, kRegPchFeatureData) & kBit30;
      if ((chipset.PchFeatureBits & kBit30) == 0) results.Errors |= kErrPchNotQel;
      break;
    default:
      break;
  }
}

// Reduces a masked bit to 0 or 1, so that bit 30 prints as 1 and not as 40000000.
uint64_t Bit(uint64_t value, uint64_t mask) { return (value & mask) != 0 ? 1 : 0; }

}  // namespace

// Result bits are ORed in, so findings already in results survive and the caller must have
// initialised it.
void IdentifyChipset(Platform& platform, ChipsetIdentity& chipset, CheckResults& results) {
  chipset.PlatformId = platform.MsrRead(kMsrPlatformId);
  // Stored before ReadMchDetails runs, because the family 0 path picks its device number from this
  // signature.
  chipset.CpuSignature = platform.CpuidQuery(1, 0).Eax;

  // The device ID is the upper half of the register: 0x01508086 gives 0x0150, which FamilyOf maps
  // to family 3.
  chipset.MchDid = ReadMch(platform, kRegId) >> 16;
  chipset.MchRid = ReadMch(platform, kRegRevision) & 0xFF;
  chipset.PchDid = ReadPch(platform, kRegId) >> 16;
  chipset.PchRid = ReadPch(platform, kRegRevision) & 0xFF;
  chipset.McDpr = ReadMch(platform, kRegMcDpr);
  chipset.TsegBase = ReadMch(platform, kRegTsegBase);

  chipset.MchFamily = FamilyOf(kMchFamilies, chipset.MchDid);
  ReadMchDetails(platform, chipset, results);

  chipset.PchFamily = FamilyOf(kPchFamilies, chipset.PchDid);
  ReadPchDetails(platform, chipset, results);

  if (chipset.MchFamily >= 5 && chipset.MchFamily <= 7) {
    chipset.D22Reg6C = platform.PciConfigRead32(0, kD22Device, 0, kRegD22Status);
  }
}

// Call after IdentifyChipset. A family outside 1 to 7 leaves both fields untouched, and BgsmRead
// lets a reader tell a register value of 0 from one that was not read.
void ReadTsegEnd(Platform& platform, ChipsetIdentity& chipset) {
  if (chipset.MchFamily < 1 || chipset.MchFamily > 7) return;
  chipset.Bgsm = ReadMch(platform, kRegBgsm);
  chipset.BgsmRead = true;
}

// Prints stored values without reading any chipset register, so the output matches what the checks
// saw.
void ShowChipsetSection(Platform& platform, const ChipsetIdentity& chipset) {
  PrintSectionHeader(platform, u"Chipset Information", kEfiWhite);
  PrintLabelLine(platform, u"MCH DID", u"= 0x%0X\n", chipset.MchDid);
  PrintLabelLine(platform, u"MCH RID", u"= 0x%0X\n", chipset.MchRid);
  PrintLabelLine(platform, u"PCH DID", u"= 0x%0X\n", chipset.PchDid);
  PrintLabelLine(platform, u"PCH RID", u"= 0x%0X\n", chipset.PchRid);

  switch (chipset.MchFamily) {
    case 0:
      // A 1 on this line is the state that raised kErrMchNotQel, while on the enable lines of the
      // other families a 0 is.
      PrintLabelLine(platform, u"QEL disable", u"= %X\n", Bit(chipset.ImcCfgD8, kBit5));
      PrintLabelLine(platform, u"QEL Production", u"= %X\n", Bit(chipset.ImcCfgD4, kBit6));
      break;
    case 1:
      PrintLabelLine(platform, u"QEL Production Key", u"= %X\n", chipset.MchProductionKey);
      PrintLabelLine(platform, u"MCH: QEL Enable", u"= %X\n", chipset.MchQelEnable);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      PrintLabelLine(platform, u"QEL Enable", u"= %X\n", chipset.QelEnable);
      if (chipset.MchFamily != 2 && chipset.MchBar != 0) {
        PrintLabelLine(platform, u"MCHBAR + 0x50FC", u"= 0x%X\n", chipset.MchBar50FC);
      }
      // The label has its own format specifier, so its argument comes before the value: kRegMcDpr
      // makes the label B0:D0:F0:0x5C. The B0:D%d:F%d label below takes three in the same way.
      PrintLabelLine(platform, u"B0:D0:F0:0x%X", u"= 0x%X\n", kRegMcDpr, chipset.McDpr);
      PrintLabelLine(platform, u"B0:D0:F0:0x%X", u"= 0x%X\n", kRegTsegBase, chipset.TsegBase);
      PrintLabelLine(platform, u"B0:D%d:F%d:0x%X", u"= 0x%X\n", kD22Device, 0, kRegD22Status,
                 chipset.D22Reg6C);
      break;
    default:
      break;
  }

  switch (chipset.PchFamily) {
    case 0:
      PrintLabelLine(platform, u"QEL Enabled PCH", u"= %X\n", Bit(chipset.PchLpcE8, kBit30));
      PrintLabelLine(platform, u"PCH Production Bit", u"= %X\n", Bit(chipset.PchLpcE4, kBit4));
      break;
    case 1:
    case 2:
      // Both lines unpack the one field that ReadPchDetails combined from the two index reads.
      PrintLabelLine(platform, u"PCH: QEL Enable", u"= %X\n", Bit(chipset.PchFeatureBits, kBit30));
      PrintLabelLine(platform, u"PCH: QEL Debug Disable", u"= %X\n",
                 Bit(chipset.PchFeatureBits, kBit4));
      break;
    default:
      break;
  }
}

}  // namespace q64
