/*
 * Turns result bits and status codes into text and prints them on the console. Four tables pair a
 * bit of one result mask with a message, and small accessors hand them out as pointer and count,
 * so the console lists here and the JSON findings draw on the same rows. Status codes work
 * differently: the code itself is the index into an array of messages. Console colour is state
 * that stays set between prints, so PrintStatus and PrintVerdict set it before their text and
 * finish by setting light gray.
 */
#include "report/Results.h"

#include "report/Console.h"
#include "report/ResultBits.h"

namespace q64 {
namespace {

// Rows print in table order, which is not the order of the bit values.
constexpr MessageRow kErrorsTable[] = {
    {kErrNoRlpInfo, u"CPU Error: RLP info cannot be obtained.\n"},
    {kErrNoSmx, u"CPU Error: One or more CPUs don't support SMX."},
    {kErrFeatureControl, u"CPU Error: Feature Control MSR of one or more CPUs is incorrectly programmed."},
    {kErrFeatureControlDiffers, u"CPU Error: Feature Control MSRs of two or more CPUs are differently programmed."},
    {kErrMicrocodeDiffers, u"CPU Error: uCode update is not loaded into one or more CPUs."},
    {kErrSenterEnables, u"CPU Error: Feature Control MSR [15:8] programmed incorrectly."},
    {kErrCtrlStsUnlocked, u"CPU Error: QEL_CTRL_STS[0] MSR(0x2E7) Lock bit not set."},
    {kErrMchNotQel, u"Chipset Error: MCH/IMC is not running in QEL mode."},
    {kErrPchNotQel, u"Chipset Error: PCH is not running in QEL mode."},
    {kErrSinitRegion, u"QEL Registers Error: SINIT region is either not allocated or size invalid."},
    {kErrHeapRegion, u"QEL Registers Error: Heap region is either not allocated or too small."},
    {kErrDprSize, u"QEL Registers Error: DPR region is either not allocated or size is too small."},
    {kErrDprLock, u"QEL Registers Error: DPR region is not locked."},
    {kErrDprMismatch, u"QEL Registers Error: QEL.DPR != MC_DPR"},
    {kErrMcDprEnableLock, u"MEM Config Error: MC_DPR BITS 1:0 != 0x03"},
    {kErrDprTopTseg, u"MEM Config Error: DPR.Top != TSEG.base"},
    {kErrQelReset, u"QEL Registers Error: QEL_RESET bit is set. Power cycle platform to clear."},
    {kErrBiosOsDataSize, u"Heap initialization Error: Size of BiosOSData region is wrong."},
    {kErrTis, u"TPM Error: TIS interface error."},
    {kErrAuxNotAllocated, u"TPM Error: NV AUX index is not or wrongly allocated."},
    {kErrNoTpm, u"TPM Error: TPM is either not present or broken."},
    {kErrCapabilities, u"TPM Error: Error reading TPM capabilities."},
    {kErrDisabled, u"TPM Error: TPM is disabled."},
    {kErrDeactivated, u"TPM Error: TPM is deactivated."},
    {kErrAuxNotInitialized, u"TPM Error: NV AUX index is not initialized."},
    {kErrPcr17, u"TPM Error: PCR 17 read failed."},
    {kErrPcr18, u"TPM Error: PCR 18 read failed."},
    {kErrPcr0To15, u"TPM Error: Read of one of the PCR[0-15] failed."},
    {kErrTwoAuxIndices, u"TPM Error: Must only have 1 AUX index defined."},
    {kErrDmarNotFound, u"IOQ Error: DMAR table is not found."},
    {kErrHdaDisabled, u"IOQ Error: HDA (High Definition Audio Device) is disabled by BIOS"},
    {kErrHdaBase, u"IOQ Error: HDA Remapping Engine BAR and DRHD base address values are different."},
    {kErrHdaType, u"IOQ Error: HDA DRHD - wrong type."},
    {kErrHdaLength, u"IOQ Error: HDA DRHD - wrong length."},
    {kErrHdaFlag, u"IOQ Error: HDA DRHD - wrong flag."},
    {kErrHdaScope, u"IOQ Error: HDA DRHD - wrong device scope."},
    {kErrDrhdCount, u"IOQ Error: DRHD count does not matched expected."},
    {kErrGfxDisabled, u"IOQ Error: GFX (Integrated Graphics Controller) is disabled by BIOS"},
    {kErrGfxBase, u"IOQ Error: GFX Remapping Engine BAR and DRHD base address values are different."},
    {kErrGfxType, u"IOQ Error: GFX DRHD - wrong type."},
    {kErrGfxLength, u"IOQ Error: GFX DRHD - wrong length."},
    {kErrGfxFlag, u"IOQ Error: GFX DRHD - wrong flag."},
    {kErrGfxFirstScope, u"IOQ Error: GFX DRHD - wrong first device scope."},
    {kErrGfxSecondScope, u"IOQ Error: GFX DRHD - wrong second device scope."},
};

// These bits belong to the Errors2 mask, a separate 64-bit space from Errors, so a row moved to
// the other table would be tested against the wrong mask. The ScratchDigest message carries its
// own line end: the console then shows an empty line after it, while the JSON report drops that
// one line end.
constexpr MessageRow kErrors2Table[] = {
    {kErr2DmiPegBase, u"IOQ Error: DMI & PEG Remapping Engine BAR and DRHD base address values are different."},
    {kErr2DmiPegType, u"IOQ Error: DMI & PEG DRHD - wrong type."},
    {kErr2DmiPegLength, u"IOQ Error: DMI & PEG DRHD - wrong length."},
    {kErr2DmiPegFlag, u"IOQ Error: DMI & PEG DRHD - wrong flag."},
    {kErr2DmiPegDisabled, u"IOQ Error: DMI & PEG Remapping Engine BAR is disabled."},
    {kErr2DmarMalformed, u"IOQ Error: DMAR remapping structure or device scope has an invalid length."},
    {kErr2InterruptRemapping, u"IOQ Error: Interrupt Remaping Device Scope Structures incorrect."},
    {kErr2RmrrType, u"IOQ Error: Incorrect Type field for RMRR."},
    {kErr2RmrrSize, u"IOQ Error: RMRR reporting incorrect size."},
    {kErr2NoRsdp, u"Error: RSD PTR pointer is not found."},
    {kErr2RsdpChecksum, u"Error: RSD PTR pointer checksum is invalid."},
    {kErr2RsdtChecksum, u"Error: RSDT table checksum is invalid."},
    {kErr2DmarNotInRsdt, u"Error: DMAR table is not found in RSDT."},
    {kErr2DmarChecksum, u"Error: DMAR table checksum is invalid."},
    {kErr2SinitBelowHeap, u"QEL Ranges Error: SINIT region must be located right below HEAP region."},
    {kErr2HeapBelowTseg, u"QEL Ranges Error: HEAP region must be located right below TSEG."},
    {kErr2MvmmRoom, u"QEL Ranges Error: There is not enough memory for allocation of MVMM structures between DPR base and HEAP (must be >= 40K)."},
    {kErr2ScratchDigest, u"SINIT digest in the Scratch area of the header differs from computed digest value.\n"},
    {kErr2SinitHashExtended, u"PCR 17: SINITtoMLEData.SINITHash field differs from computed PCR 17 value after HASH_START / HASH_END sequence."},
    {kErr2LegacyPcr17, u"PCR 17: Actual and computed PCR 17 values don't match."},
    {kErr2LegacyPcr18, u"PCR 18: SINITtoMLEData.MleHash field differs from computed MLE hash value."},
    {kErr2SinitDigest, u"SINIT Hash: SINITtoMLEData.SINITHash field differs from computed SINIT digest."},
    {kErr2DetailsPcr17, u"PCR17: Actual value and computed 'Details' measurements differ."},
    {kErr2AuthoritiesPcr18, u"PCR18: Actual read and computed 'Authorities' measurements differ."},
    {kErr2SinitSize, u"SINIT Hash: SINIT module at SINIT.BASE has an invalid Size; PCR values are not computed."},
    {kErr2BiosAcId, u"AUX NV Index: BIOSAC ID portion of the AUX index does NOT match that flags/revision/ID of the embedded BIOSAC."},
    {kErr2PostSenterAux, u"AUX NV Index:  Post SENTER, heap structure SinitMleData.BiosAcmId field does not match AUX."},
    {kErr2CsNotLocked, u"Chipset Configuration: CS configuration is not locked."},
    {kErr2FmaProfile, u"Chipset Configuration: FmA Profile not supported with QEL."},
    {kErr2QveIndex, u"If QEL and QVE enabled, QVE TPM NV Index must be provisioned."},
};

// Only the Warnings mask selects these rows, and the verdict does not look at that mask. The
// microcode message spans three lines; the report strips just the last line end, so its JSON text
// keeps the two inner ones.
constexpr MessageRow kWarningsTable[] = {
    {kWarnNoRlpInfo, u"Warning: RLP info cannot be obtained. CPU consistancy checks not performed."},
    {kWarnQrbSinitVersion, u"Warning: QRB SINIT should be at OsToSinit version 6."},
    {kWarnUnknownMch, u"Warning: Unknown MCH - some of the QEL capabilities cannot be identified."},
    {kWarnUnknownPch, u"Warning: Unknown PCH - some of the QEL capabilities cannot be identified."},
    {kWarnMchDisabled, u"Warning: MCH is disabled. Quorlin cannot evaluate checks based off of MCHBAR."},
    {kWarnBadMicrocode, u"WARNING: CPUID/Microcode incorrect. QEL must be disabled.\nPlease refer to Corvel/Tessary Integrated Memory Controller (IMC)\nBIOS Specification 1.0 Section 11.2.4\n"},
    {kWarnNpw, u"Warning: LCP Supplier: LCP_POLICY.PolicyControl[1] (NPW) Should never be set on OEM production systems."},
    {kWarnPsReadError, u"Warning: Read of NV Index (LCP Supplier) returned with error."},
    {kWarnPsNotInitialized, u"Warning: NV Index (LCP Supplier) is not initialized."},
    {kWarnNvUnlocked, u"Warning: TPM NV Storage is unlocked."},
    {kWarnAuxDeprecated, u"Warning: TPM AUX Index (0x50000002) is deprecated."},
    {kWarnGfxDrhdShort, u"Warning: GFX DRHD - length 24 covers only one of the two graphics functions."},
    {kWarnGfxDrhdLong, u"Warning: GFX DRHD - length 32 names a second graphics function that is not present."},
    {kWarnNoBiosAcm, u"Warning: BIOS ACM can not be detected on system."},
};

// Selected by the Information mask, which counts neither for AnyErrors nor for the verdict.
constexpr MessageRow kInformationTable[] = {
    {kInfoPoNotAllocated, u"Information: NV Index(LCP Owner) is not allocated"},
    {kInfoPoNotInitialized, u"Information: NV Index(LCP Owner) is not initialized."},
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

// Given for any code at or past the end of kStatusMessages. That array has 25 entries for codes 0
// to 24, so 25 is the first code that gets this text.
constexpr char16_t kUnknownStatus[] = u"Unknown status code.\n";

// Taking the array by reference lets N be deduced, so a row added to a table changes its count
// with no other edit. The result is a view that owns nothing; it stays valid because the tables
// have static storage.
template <size_t N>
constexpr MessageTable TableOf(const MessageRow (&rows)[N]) {
  return MessageTable{rows, N};
}

// Walks the table rather than the mask, so rows come out in table order and a set bit that has no
// row prints nothing. The message goes in as an argument of %s, not as the format, so a percent
// sign in it would have no special meaning. The format adds the line end, which is why most rows
// have none.
void PrintMatchingRows(Platform& platform, MessageTable table, uint64_t mask) {
  for (size_t i = 0; i < table.Count; ++i) {
    if ((mask & table.Rows[i].Bit) != 0) ConsolePrint(platform, u"%s\n", table.Rows[i].Message);
  }
}

}  // namespace

// The arrays are private to this file; these views are the way in for other code. The caller must
// pair each view with the mask of the same name, since nothing in the table says which mask its
// bits belong to.
MessageTable ErrorsTable() { return TableOf(kErrorsTable); }
MessageTable Errors2Table() { return TableOf(kErrors2Table); }
MessageTable WarningsTable() { return TableOf(kWarningsTable); }
MessageTable InformationTable() { return TableOf(kInformationTable); }

// The position in the array is the code, so the messages must stay in the order of StatusCode: a
// line inserted in the middle would shift the text of each later code. For example, 22 gives the
// RSDP line. The code is unsigned, so one comparison covers the whole range, and the result is
// never null.
const char16_t* StatusMessage(uint32_t status) {
  constexpr size_t count = sizeof(kStatusMessages) / sizeof(kStatusMessages[0]);
  return status < count ? kStatusMessages[status] : kUnknownStatus;
}

// The status is logged before it is printed, and a null log means print only. There is no special
// case for success: code 0 is logged and printed in red like the others, so the caller decides
// whether a status is worth printing.
void PrintStatus(Platform& platform, uint32_t status, StatusLog* log) {
  if (log != nullptr) {
    // The count goes up even when the code no longer fits. With a capacity of 16, the 17th status
    // leaves Codes as it was and makes Count 17, so a reader must stop at the smaller of the two,
    // as WriteStatusesReport does.
    if (log->Count < kStatusLogCapacity) log->Codes[log->Count] = status;
    ++log->Count;
  }
  SetColor(platform, kEfiRed);
  // Codes 0 and 1 have no line end in their text, while most others do; those are followed by an
  // empty line because the format adds a second one.
  ConsolePrint(platform, u"%s\n", StatusMessage(status));
  SetColor(platform, kEfiLightGray);
}

// Prints up to three blocks in a fixed order: warnings, errors, information. A block whose mask is
// zero leaves out its heading too, so a run without findings prints nothing here. HeapMask has no
// block.
void PrintResultLists(Platform& platform, const CheckResults& results) {
  if (results.Warnings != 0) {
    PrintSectionHeader(platform, u"WARNINGS ", kEfiYellow);
    PrintMatchingRows(platform, WarningsTable(), results.Warnings);
  }
  // Both error masks share one heading, so either of them alone must be enough to print it. The
  // rows of Errors come first, then those of Errors2; a mask of zero simply matches no row.
  if (results.Errors != 0 || results.Errors2 != 0) {
    PrintSectionHeader(platform, u"ERRORS ", kEfiRed);
    PrintMatchingRows(platform, ErrorsTable(), results.Errors);
    PrintMatchingRows(platform, Errors2Table(), results.Errors2);
  }
  // This block draws its own heading, an empty line and a row of asterisks, instead of calling
  // PrintSectionHeader. It sets light gray itself so that its look does not depend on the block
  // printed before it.
  if (results.Information != 0) {
    ConsolePrint(platform, u"\n");
    SetColor(platform, kEfiLightGray);
    ConsolePrint(platform, u"********************************************\n");
    PrintMatchingRows(platform, InformationTable(), results.Information);
  }
}

// Prints one of three closing lines. The order of the tests matters: qelDisabled is looked at
// first, so a disabled platform gets its own line even when error bits are set. Warnings and
// information bits do not change the outcome.
void PrintVerdict(Platform& platform, const CheckResults& results, bool qelDisabled) {
  SetColor(platform, kEfiWhite);
  ConsolePrint(platform, u"--------------------------------------------\n");
  // Left without a value here because each of the three branches below assigns it; a new branch
  // must do so too.
  const char16_t* text;
  // This branch sets no colour, so its line stays in the white chosen for the rule above it.
  if (qelDisabled) {
    text = u"QEL is disabled in the BIOS, therefore platform is not ready for QEL.\n";
  } else if (results.Errors != 0 || results.Errors2 != 0) {
    SetColor(platform, kEfiRed);
    text = u"FAILURE: QEL is enabled in the BIOS but platform is not ready for QEL. Check errors.\n";
  } else {
    SetColor(platform, kEfiGreen);
    text = u"SUCCESS: QEL is enabled in the BIOS and platform appears ready for QEL.\n";
  }
  // Here the text is the format string itself, unlike the message rows. A verdict text must
  // therefore hold no percent sign and must bring its own line end.
  ConsolePrint(platform, text);
  SetColor(platform, kEfiLightGray);
}

// Makes the same test that PrintVerdict writes out for itself, so a change in what counts as an
// error has to be made in both. It knows nothing of qelDisabled: it can return true for a run
// whose verdict line says that QEL is disabled.
bool AnyErrors(const CheckResults& results) {
  return results.Errors != 0 || results.Errors2 != 0;
}

}  // namespace q64
