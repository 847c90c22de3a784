#include "report/Results.h"

#include "report/Console.h"

namespace q64 {
namespace {

// Rows print in table order, which is not the order of the bit values.
constexpr MessageRow kErrorsTable[] = {
    {0x1ull, u"CPU Error: RLP info cannot be obtained.\n"},
    {0x2ull, u"CPU Error: One or more CPUs don't support SMX."},
    {0x4ull, u"CPU Error: Feature Control MSR of one or more CPUs is incorrectly programmed."},
    {0x8ull, u"CPU Error: Feature Control MSRs of two or more CPUs are differently programmed."},
    {0x20ull, u"CPU Error: uCode update is not loaded into one or more CPUs."},
    {0x40ull, u"CPU Error: Feature Control MSR [15:8] programmed incorrectly."},
    {0x80ull, u"CPU Error: QEL_CTRL_STS[0] MSR(0x2E7) Lock bit not set."},
    {0x100ull, u"Chipset Error: MCH/IMC is not running in QEL mode."},
    {0x200ull, u"Chipset Error: PCH is not running in QEL mode."},
    {0x1000ull, u"QEL Registers Error: SINIT region is either not allocated or size invalid."},
    {0x2000ull, u"QEL Registers Error: Heap region is either not allocated or too small."},
    {0x20000ull, u"QEL Registers Error: DPR region is either not allocated or size is too small."},
    {0x40000ull, u"QEL Registers Error: DPR region is not locked."},
    {0x80000ull, u"QEL Registers Error: QEL.DPR != MC_DPR"},
    {0x100000ull, u"MEM Config Error: MC_DPR BITS 1:0 != 0x03"},
    {0x200000ull, u"MEM Config Error: DPR.Top != TSEG.base"},
    {0x8000ull, u"QEL Registers Error: QEL_RESET bit is set. Power cycle platform to clear."},
    {0x10000ull, u"Heap initialization Error: Size of BiosOSData region is wrong."},
    {0x1000000ull, u"TPM Error: TIS interface error."},
    {0x2000000ull, u"TPM Error: NV AUX index is not or wrongly allocated."},
    {0x4000000ull, u"TPM Error: TPM is either not present or broken."},
    {0x8000000ull, u"TPM Error: Error reading TPM capabilities."},
    {0x10000000ull, u"TPM Error: TPM is disabled."},
    {0x20000000ull, u"TPM Error: TPM is deactivated."},
    {0x40000000ull, u"TPM Error: NV AUX index is not initialized."},
    {0x80000000ull, u"TPM Error: PCR 17 read failed."},
    {0x100000000ull, u"TPM Error: PCR 18 read failed."},
    {0x200000000ull, u"TPM Error: Read of one of the PCR[0-15] failed."},
    {0x400000000ull, u"TPM Error: Must only have 1 AUX index defined."},
    {0x1000000000ull, u"IOQ Error: DMAR table is not found."},
    {0x2000000000ull, u"IOQ Error: HDA (High Definition Audio Device) is disabled by BIOS"},
    {0x4000000000ull, u"IOQ Error: HDA Remapping Engine BAR and DRHD base address values are different."},
    {0x8000000000ull, u"IOQ Error: HDA DRHD - wrong type."},
    {0x10000000000ull, u"IOQ Error: HDA DRHD - wrong length."},
    {0x20000000000ull, u"IOQ Error: HDA DRHD - wrong flag."},
    {0x40000000000ull, u"IOQ Error: HDA DRHD - wrong device scope."},
    {0x80000000000ull, u"IOQ Error: DRHD count does not matched expected."},
    {0x100000000000ull, u"IOQ Error: GFX (Integrated Graphics Controller) is disabled by BIOS"},
    {0x200000000000ull, u"IOQ Error: GFX Remapping Engine BAR and DRHD base address values are different."},
    {0x400000000000ull, u"IOQ Error: GFX DRHD - wrong type."},
    {0x800000000000ull, u"IOQ Error: GFX DRHD - wrong length."},
    {0x1000000000000ull, u"IOQ Error: GFX DRHD - wrong flag."},
    {0x2000000000000ull, u"IOQ Error: GFX DRHD - wrong first device scope."},
    {0x4000000000000ull, u"IOQ Error: GFX DRHD - wrong second device scope."},
};

constexpr MessageRow kErrors2Table[] = {
    {0x1ull, u"IOQ Error: DMI & PEG Remapping Engine BAR and DRHD base address values are different."},
    {0x2ull, u"IOQ Error: DMI & PEG DRHD - wrong type."},
    {0x4ull, u"IOQ Error: DMI & PEG DRHD - wrong length."},
    {0x8ull, u"IOQ Error: DMI & PEG DRHD - wrong flag."},
    {0x10ull, u"IOQ Error: DMI & PEG Remapping Engine BAR is disabled."},
    {0x20ull, u"IOQ Error: DMAR remapping structure or device scope has an invalid length."},
    {0x80ull, u"IOQ Error: Interrupt Remaping Device Scope Structures incorrect."},
    {0x100ull, u"IOQ Error: Incorrect Type field for RMRR."},
    {0x200ull, u"IOQ Error: RMRR reporting incorrect size."},
    {0x1000ull, u"Error: RSD PTR pointer is not found."},
    {0x2000ull, u"Error: RSD PTR pointer checksum is invalid."},
    {0x4000ull, u"Error: RSDT table checksum is invalid."},
    {0x8000ull, u"Error: DMAR table is not found in RSDT."},
    {0x10000ull, u"Error: DMAR table checksum is invalid."},
    {0x200000ull, u"QEL Ranges Error: SINIT region must be located right below HEAP region."},
    {0x400000ull, u"QEL Ranges Error: HEAP region must be located right below TSEG."},
    {0x800000ull, u"QEL Ranges Error: There is not enough memory for allocation of MVMM structures between DPR base and HEAP (must be >= 40K)."},
    {0x1000000ull, u"SINIT digest in the Scratch area of the header differs from computed digest value.\n"},
    {0x2000000ull, u"PCR 17: SINITtoMLEData.SINITHash field differs from computed PCR 17 value after HASH_START / HASH_END sequence."},
    {0x4000000ull, u"PCR 17: Actual and computed PCR 17 values don't match."},
    {0x8000000ull, u"PCR 18: SINITtoMLEData.MleHash field differs from computed MLE hash value."},
    {0x10000000ull, u"SINIT Hash: SINITtoMLEData.SINITHash field differs from computed SINIT digest."},
    {0x20000000ull, u"PCR17: Actual value and computed 'Details' measurements differ."},
    {0x40000000ull, u"PCR18: Actual read and computed 'Authorities' measurements differ."},
    {0x80000000ull, u"SINIT Hash: SINIT module at SINIT.BASE has an invalid Size; PCR values are not computed."},
    {0x1000000000ull, u"AUX NV Index: BIOSAC ID portion of the AUX index does NOT match that flags/revision/ID of the embedded BIOSAC."},
    {0x2000000000ull, u"AUX NV Index:  Post SENTER, heap structure SinitMleData.BiosAcmId field does not match AUX."},
    {0x100000000000ull, u"Chipset Configuration: CS configuration is not locked."},
    {0x200000000000ull, u"Chipset Configuration: FmA Profile not supported with QEL."},
    {0x400000000000ull, u"If QEL and QVE enabled, QVE TPM NV Index must be provisioned."},
};

constexpr MessageRow kWarningsTable[] = {
    {0x1ull, u"Warning: RLP info cannot be obtained. CPU consistancy checks not performed."},
    {0x8ull, u"Warning: QRB SINIT should be at OsToSinit version 6."},
    {0x100ull, u"Warning: Unknown MCH - some of the QEL capabilities cannot be identified."},
    {0x200ull, u"Warning: Unknown PCH - some of the QEL capabilities cannot be identified."},
    {0x400ull, u"Warning: MCH is disabled. Quorlin cannot evaluate checks based off of MCHBAR."},
    {0x10000ull, u"WARNING: CPUID/Microcode incorrect. QEL must be disabled.\nPlease refer to Corvel/Tessary Integrated Memory Controller (IMC)\nBIOS Specification 1.0 Section 11.2.4\n"},
    {0x100000ull, u"Warning: LCP Supplier: LCP_POLICY.PolicyControl[1] (NPW) Should never be set on OEM production systems."},
    {0x1000000ull, u"Warning: Read of NV Index (LCP Supplier) returned with error."},
    {0x2000000ull, u"Warning: NV Index (LCP Supplier) is not initialized."},
    {0x10000000ull, u"Warning: TPM NV Storage is unlocked."},
    {0x80000000ull, u"Warning: TPM AUX Index (0x50000002) is deprecated."},
    {0x100000000000ull, u"Warning: GFX DRHD - length 24 covers only one of the two graphics functions."},
    {0x200000000000ull, u"Warning: GFX DRHD - length 32 names a second graphics function that is not present."},
    {0x1000000000000000ull, u"Warning: BIOS ACM can not be detected on system."},
};

constexpr MessageRow kInformationTable[] = {
    {0x1ull, u"Information: NV Index(LCP Owner) is not allocated"},
    {0x2ull, u"Information: NV Index(LCP Owner) is not initialized."},
};

// Codes 14, 15 and 24 have no message of their own; these lines say what
// the code means in the same style.
constexpr const char16_t* kStatusMessages[] = {
    u"Success",
    u"Failure",
    u"Can not locate MpService Protocol.\n",
    u"Can not collect RLP information.\n",
    u"Failed to allocated memory for CPU structures.\n",
    u"DMAR table not located.\n",
    u"Cannot load or detect ACM.\n",
    u"Cannot locate EFI TCG Protocol.\n",
    u"TPM acccess.\n",
    u"TPM not ready to accept command.\n",
    u"TPM Time Out.\n",
    u"TPM STS.Expect bit not low after command send.\n",
    u"TPM reports no data available after successfull command send operation.\n",
    u"No TPM present.\n",
    u"TPM response has an invalid tag.\n",
    u"TPM response is larger than the receive buffer.\n",
    u"Memory allocation failue.\n",
    u"Can not open ACM input file\n",
    u"Failed to read ACM file into memory\n",
    u"Failed to allocate memory to store ACM public key hash.\n",
    u"Failed to allocate memory to store AC module hash.\n",
    u"Failed to locate ACM in flash.\n",
    u"Can not locate RSDP\n",
    u"Failed to open file to log results.\n",
    u"TPM2 Startup command failed.\n",
};

constexpr char16_t kUnknownStatus[] = u"Unknown status code.\n";

template <size_t N>
constexpr MessageTable TableOf(const MessageRow (&rows)[N]) {
  return MessageTable{rows, N};
}

void PrintMatchingRows(Platform& platform, MessageTable table, uint64_t mask) {
  for (size_t i = 0; i < table.Count; ++i) {
    if ((mask & table.Rows[i].Bit) != 0) ConsolePrint(platform, u"%s\n", table.Rows[i].Message);
  }
}


}  // namespace

MessageTable ErrorsTable() { return TableOf(kErrorsTable); }
MessageTable Errors2Table() { return TableOf(kErrors2Table); }
MessageTable WarningsTable() { return TableOf(kWarningsTable); }
MessageTable InformationTable() { return TableOf(kInformationTable); }

const char16_t* StatusMessage(uint32_t status) {
  constexpr size_t count = sizeof(kStatusMessages) / sizeof(kStatusMessages[0]);
  return status < count ? kStatusMessages[status] : kUnknownStatus;
}

void PrintStatus(Platform& platform, uint32_t status) {
  SetColor(platform, kEfiRed);
  ConsolePrint(platform, u"%s\n", StatusMessage(status));
  SetColor(platform, kEfiLightGray);
}

void PrintResultLists(Platform& platform, const CheckResults& results) {
  if (results.Warnings != 0) {
    PrintSectionHeader(platform, u"WARNINGS ", kEfiYellow);
    PrintMatchingRows(platform, WarningsTable(), results.Warnings);
  }
  if (results.Errors != 0 || results.Errors2 != 0) {
    PrintSectionHeader(platform, u"ERRORS ", kEfiRed);
    PrintMatchingRows(platform, ErrorsTable(), results.Errors);
    PrintMatchingRows(platform, Errors2Table(), results.Errors2);
  }
  if (results.Information != 0) {
    ConsolePrint(platform, u"\n");
    SetColor(platform, kEfiLightGray);
    ConsolePrint(platform, u"********************************************\n");
    PrintMatchingRows(platform, InformationTable(), results.Information);
  }
}

void PrintVerdict(Platform& platform, const CheckResults& results, bool qelDisabled) {
  SetColor(platform, kEfiWhite);
  ConsolePrint(platform, u"--------------------------------------------\n");
  const char16_t* text;
  if (qelDisabled) {
    text = u"QEL is disabled in the BIOS, therefore platform is not ready for QEL.\n";
  } else if (results.Errors != 0 || results.Errors2 != 0) {
    SetColor(platform, kEfiRed);
    text = u"FAILURE: QEL is enabled in the BIOS but platform is not ready for QEL. Check errors.\n";
  } else {
    SetColor(platform, kEfiGreen);
    text = u"SUCCESS: QEL is enabled in the BIOS and platform appears ready for QEL.\n";
  }
  ConsolePrint(platform, text);
  SetColor(platform, kEfiLightGray);
}

}  // namespace q64
