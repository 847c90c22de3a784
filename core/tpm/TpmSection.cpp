/*
 * Prints the TPM part of the console output. ShowTpmSection is the entry: it prints the interface
 * registers first and then follows either the TPM 2.0 branch or the 1.2 branch, which covers
 * version, NV indices and flags in that order. The values come from state filled before the call,
 * except for one status byte that the 2.0 branch reads from the platform. Two kinds of label
 * tables drive the attribute and flag listings, so a row added to a table is printed without
 * further code.
 */
#include "report/Console.h"
#include "tpm/KeyLine.h"
#include "tpm/Tis.h"
#include "tpm/Tpm.h"
#include "tpm/TpmBytes.h"

namespace q64 {
namespace {

// Bit 0 of the byte at this address decides whether ShowTpm2Part prints the PCR values.
constexpr uint64_t kQelSts = 0xFED30000;

// The label repeats the bit number as text, so Label and Bit have to be changed together.
struct BitLabel {
  const char16_t* Label;
  uint32_t Bit;
};

// Rows print in table order, from the highest bit down. Attribute bits without a row are not
// shown.
constexpr BitLabel kNvAttributeBits[] = {
    {u"[31] TPM_NV_PER_READ_STCLEAR", 31}, {u"[18] TPM_NV_PER_AUTHREAD", 18},
    {u"[17] TPM_NV_PER_OWNERREAD", 17},    {u"[16] TPM_NV_PER_PPREAD", 16},
    {u"[15] TPM_NV_PER_GLOBALLOCK", 15},   {u"[14] TPM_NV_PER_WRITE_STCLEAR", 14},
    {u"[13] TPM_NV_PER_WRITEDEFINE", 13},  {u"[12] TPM_NV_PER_WRITEALL", 12},
    {u" [2] TPM_NV_PER_AUTHWRITE", 2},     {u" [1] TPM_NV_PER_OWNERWRITE", 1},
    {u" [0] TPM_NV_PER_PPWRITE", 0},
};

// Position is a byte index into the flags array, not a bit number: each flag takes a whole byte
// there.
struct FlagLabel {
  const char16_t* Label;
  uint8_t Position;
};

// TPM_PERMANENT_FLAGS without the operator flag, which is not shown.
constexpr FlagLabel kPermanentFlagLabels[] = {
    {u"disable", kPermDisable},
    {u"ownership", kPermOwnership},
    {u"deactivated", kPermDeactivated},
    {u"readPubek", kPermReadPubek},
    {u"disableOwnerClear", kPermDisableOwnerClear},
    {u"allowMaintenance", kPermAllowMaintenance},
    {u"physicalPresenceLifetimeLock", kPermPhysicalPresenceLifetimeLock},
    {u"physicalPresenceHWEnable", kPermPhysicalPresenceHwEnable},
    {u"physicalPresenceCMDEnable", kPermPhysicalPresenceCmdEnable},
    {u"CEKPUsed", kPermCekpUsed},
    {u"TPMpost", kPermTpmPost},
    {u"TPMpostLock", kPermTpmPostLock},
    {u"FIPS", kPermFips},
    {u"enableRevokeEK", kPermEnableRevokeEk},
    {u"nvLocked", kPermNvLocked},
    {u"readSRKPub", kPermReadSrkPub},
    {u"tpmEstablished", kPermTpmEstablished},
    {u"maintenanceDone", kPermMaintenanceDone},
    {u"disableFullDALogicInfo", kPermDisableFullDaLogicInfo},
};

constexpr FlagLabel kVolatileFlagLabels[] = {
    {u"deactivated", kVolDeactivated},
    {u"disableForceClear", kVolDisableForceClear},
    {u"physicalPresence", kVolPhysicalPresence},
    {u"physicalPresenceLock", kVolPhysicalPresenceLock},
    {u"bGlobalLock", kVolGlobalLock},
};

// The bit number must be below 32, since a larger shift of a 32-bit value is undefined.
// Bit(0x2000, 13) gives 1 and Bit(0x2000, 14) gives 0.
uint32_t Bit(uint32_t value, uint32_t bit) { return (value >> bit) & 1; }

void PrintNvAttributes(Platform& platform, uint32_t attributes) {
  for (const BitLabel& row : kNvAttributeBits) {
    PrintKeyLine(platform, row.Label, u"%X\n", Bit(attributes, row.Bit));
  }
  ConsolePrint(platform, u"\n");
}

// The TPM 1.2 revision number for a specification level and errata.
uint32_t Revision(uint8_t specLevelLow, uint8_t errataRev) {
  // Only the listed pairs have a revision. Level 2 with errata 3 gives 116, while level 2 with
  // errata 4 matches no case, leaves the switch and ends at the 0 below.
  if (specLevelLow == 2) {
    switch (errataRev) {
      case 3:
        return 116;
      case 2:
        return 103;
      case 1:
        return 94;
      case 0:
        return 85;
    }
  } else if (specLevelLow == 1 && errataRev == 0) {
    return 64;
  }
  return 0;
}

void ShowVersion(Platform& platform, const TpmState& state) {
  const uint8_t* v = state.VersionInfo;
  ConsolePrint(platform, u"TPM_CAP_VERSION\n");
  ConsolePrint(platform, u"-------------------------\n");
  PrintKeyLine(platform, u"TPM Version", u"%d.%d\n", v[kVerMajor], v[kVerMinor]);
  PrintKeyLine(platform, u"Firmware Version", u"%d.%d\n", v[kVerRevMajor], v[kVerRevMinor]);
  // The level is stored high byte first. Bytes 00 02 print as 0x0002, and the second of them is
  // what Revision takes as its level.
  PrintKeyLine(platform, u"Spec Level", u"0x%02X%02X\n", v[kVerSpecLevel], v[kVerSpecLevel + 1]);
  PrintKeyLine(platform, u"Errata Revision", u"0x%02X\n", v[kVerErrataRev]);
  PrintKeyLine(platform, u"Revision", u"%d\n", Revision(v[kVerSpecLevel + 1], v[kVerErrataRev]));
  const uint8_t* id = v + kVerVendorId;
  // The same four bytes are printed twice, as hex and as characters: 41 42 43 44 becomes "41424344
  // ABCD".
  PrintKeyLine(platform, u"TPM Vendor ID", u"%02X%02X%02X%02X %c%c%c%c\n", id[0], id[1], id[2],
               id[3], id[0], id[1], id[2], id[3]);
  // The size is big-endian, so bytes 00 05 mean 5.
  uint32_t vendorSize = ReadBe16(v, kVerVendorSpecificSize);
  PrintKeyLine(platform, u"Vendor Specific Size", u"0x%04X\n", vendorSize);
  ConsolePrint(platform, u"Vendor Specific information:\n");
  // The size is the chip's own claim and may exceed what was kept. The line above shows it
  // unchanged, while the dump stops at kVendorSpecificKept bytes.
  PrintHexBytes(platform, v + kVerVendorSpecific,
                vendorSize < kVendorSpecificKept ? vendorSize : kVendorSpecificKept);
  ConsolePrint(platform, u"\n");
}

// Chooses one of three notes. While nvLocked is 0 the attributes are not consulted at all; once it
// is set, the result depends on the index's own locks.
void ShowPsNote(Platform& platform, const TpmState& state) {
  if (state.PermanentFlags[kPermNvLocked] == 0) {
    ConsolePrint(platform,
                 u"Note: PS Index is NOT Write Protected. It is recommended to lock PS on "
                 u"production systems.\n");
    return;
  }
  uint32_t a = state.PsAttributes;
  // Each attribute bit only says which lock applies, so it counts only together with the state of
  // that lock. Attributes 0x2000 (bit 13) with PsWriteDefine set is write protected; the same
  // attributes with only PsWriteStClear set is not, because that state belongs to bit 14.
  bool writeProtected = (Bit(a, 13) != 0 && state.PsWriteDefine != 0) ||
                        (Bit(a, 15) != 0 && state.VolatileFlags[kVolGlobalLock] != 0) ||
                        (Bit(a, 14) != 0 && state.PsWriteStClear != 0);
  if (writeProtected) {
    ConsolePrint(platform, u"Note: PS Index is Write Protected\n");
  } else {
    ConsolePrint(platform,
                 u"Note: PS Index is NOT Write Protected and nvLocked bit set. It is recommended "
                 u"to lock PS on production systems.\n");
  }
}

const char16_t* TrueFalse(uint8_t value) { return value != 0 ? u"TRUE" : u"FALSE"; }

// Content and attributes of an index have separate read results, so either can be printed when the
// other could not be read.
void ShowNvIndices(Platform& platform, const TpmState& state) {
  PrintHighlighted(platform, u"NV INDEX");
  PrintHighlighted(platform, u"--------");
  if (state.PsReadResult == 0) {
    ConsolePrint(platform, u"Platform Supplier 0x%X\n", kNvIndexPs);
    PrintHexBytes(platform, state.PsContent, sizeof state.PsContent);
    // Takes bit 1 of content byte 22: a byte of 0x02 prints 1, and 0x01 prints 0.
    ConsolePrint(platform, u"LCP_POLICY.PolicyControl[1] (NPW)      = %X\n",
                 Bit(state.PsContent[22], 1));
    ConsolePrint(platform, u"\n");
  }
  if (state.PsAttributesReadResult == 0) {
    ConsolePrint(platform, u"PS Attributes:\n");
    PrintNvAttributes(platform, state.PsAttributes);
    PrintKeyLine(platform, u"bReadSTClear", u"%s\n", TrueFalse(state.PsReadStClear));
    PrintKeyLine(platform, u"bWriteSTClear", u"%s\n", TrueFalse(state.PsWriteStClear));
    PrintKeyLine(platform, u"bWriteDefine", u"%s\n", TrueFalse(state.PsWriteDefine));
    ConsolePrint(platform, u"\n");
    // The note is worked out from PsAttributes and the two lock states printed above, so it
    // belongs inside the branch where the attributes were read.
    ShowPsNote(platform, state);
  }
  ConsolePrint(platform, u"\n");
  if (state.PoReadResult == 0) {
    ConsolePrint(platform, u"Platform Owner 0x%X\n", kNvIndexPo);
    PrintHexBytes(platform, state.PoContent, sizeof state.PoContent);
    ConsolePrint(platform, u"\n");
  }
  if (state.PoAttributesReadResult == 0) {
    ConsolePrint(platform, u"PO Attributes:\n");
    PrintNvAttributes(platform, state.PoAttributes);
  }
  // A read result of 0 is not enough here: without an index number in AuxIndexInUse there is
  // nothing to name, so the block is skipped.
  if (state.AuxReadResult == 0 && state.AuxIndexInUse != 0) {
    ConsolePrint(platform, u"AUX 0x%X\n", state.AuxIndexInUse);
    PrintHexBytes(platform, state.AuxContent, sizeof state.AuxContent);
    ConsolePrint(platform, u"\n");
  }
  if (state.AuxAttributesReadResult == 0 && state.AuxIndexInUse != 0) {
    ConsolePrint(platform, u"AUX Attributes:\n");
    PrintNvAttributes(platform, state.AuxAttributes);
  }
}

void ShowFlags(Platform& platform, const TpmState& state) {
  ConsolePrint(platform, u"TPM_PERMANENT_FLAGS\n");
  ConsolePrint(platform, u"-------------------\n");
  for (const FlagLabel& row : kPermanentFlagLabels) {
    PrintKeyLine(platform, row.Label, u"%X\n", state.PermanentFlags[row.Position]);
  }
  ConsolePrint(platform, u"\n");
  ConsolePrint(platform, u"TPM_STCLEAR_FLAGS\n");
  ConsolePrint(platform, u"-----------------\n");
  for (const FlagLabel& row : kVolatileFlagLabels) {
    PrintKeyLine(platform, row.Label, u"%X\n", state.VolatileFlags[row.Position]);
  }
}

void ShowTpm2Part(Platform& platform, const Tpm2Readings& readings) {
  // Headings are white and data light gray. Each heading is followed by a switch back, so the
  // color is light gray again whichever way this function ends.
  SetColor(platform, kEfiWhite);
  ConsolePrint(platform, u"AUX Index:\n");
  SetColor(platform, kEfiLightGray);
  PrintHexBytes(platform, readings.AuxContent, sizeof readings.AuxContent);
  SetColor(platform, kEfiWhite);
  ConsolePrint(platform, u"PS Index:\n");
  SetColor(platform, kEfiLightGray);
  PrintHexBytes(platform, readings.PsContent, sizeof readings.PsContent);
  ConsolePrint(platform, u"\n");
  // With bit 0 clear the section ends after the index contents, and no PCR heading is printed.
  if ((platform.PhysRead8(kQelSts) & 0x01) == 0) return;
  SetColor(platform, kEfiWhite);
  ConsolePrint(platform, u"PCR 17: ");
  SetColor(platform, kEfiLightGray);
  PrintHexBytesIndented(platform, readings.Pcr17Value, readings.Pcr17Length, 8);
  ConsolePrint(platform, u"\n");
  SetColor(platform, kEfiWhite);
  ConsolePrint(platform, u"PCR 18: ");
  SetColor(platform, kEfiLightGray);
  PrintHexBytesIndented(platform, readings.Pcr18Value, readings.Pcr18Length, 8);
}

}  // namespace

void ShowTpmSection(Platform& platform, const TpmModuleState& module, const TpmState& state) {
  PrintSectionHeader(platform, u"TPM Information", kEfiWhite);
  ConsolePrint(platform, u"TPM Offsets from %08Xh:\n", kTisBase);
  ConsolePrint(platform, u"-------------------------\n");
  // Missing registers affect this block only; the device readings below are still shown.
  if (state.TisUnavailable != 0) {
    PrintKeyLine(platform, u"ACCESS, VID, DID, RID", u"not available\n\n");
  } else {
    ConsolePrint(platform, u"ACCESS 0h\n");
    // The three lines are single bits of one register value. An Access of 0xA1 has bits 0, 5 and 7
    // set and prints 1 three times.
    PrintKeyLine(platform, u"[0] tpmEstablishment", u"%X\n", Bit(state.Access, 0));
    PrintKeyLine(platform, u"[5] activeLocality", u"%X\n", Bit(state.Access, 5));
    PrintKeyLine(platform, u"[7] tpmRegValidSts", u"%X\n", Bit(state.Access, 7));
    ConsolePrint(platform, u"\n");
    PrintKeyLine(platform, u"VID 0F00h", u"0x%X\n", state.Vid);
    PrintKeyLine(platform, u"DID 0F02h", u"0x%X\n", state.Did);
    PrintKeyLine(platform, u"RID 0F04h", u"0x%X\n\n", state.Rid);
  }
  // This test comes before the family test, so a device in use gets one line in place of either
  // family's output.
  if (state.DeviceInUse != 0) {
    PrintKeyLine(platform, u"TPM device", u"not available (in use)\n");
    return;
  }
  // Only the value 1 selects TPM 2.0, the same test the JSON report uses; other values fall
  // through to the 1.2 output.
  if (state.Tpm2Flag == 1) {
    ShowTpm2Part(platform, module.Tpm2);
    return;
  }
  ShowVersion(platform, state);
  ShowNvIndices(platform, state);
  ShowFlags(platform, state);
}

}  // namespace q64
