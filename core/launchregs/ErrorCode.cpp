// QEL.ERRORCODE decoding. The classic layout names the ACM error code
// through one of two message tables, indexed [class][error code]; an entry
// is a text, the empty text, or absent (nullptr, which the formatter prints
// as "<null string>").
#include "report/Console.h"
#include "launchregs/LaunchRegisters.h"

namespace q64 {
namespace {

// Number of rows in both message grids and in the progress name list, covering codes 0x00 to 0x11.
// The progress field is six bits wide and can hold 0 to 63, so an index must be compared with this
// limit before any of the three arrays is read. Raising it without adding rows still compiles,
// because the language fills the new slots with null pointers.
constexpr size_t kClasses = 0x12;
// The error field [14:10] has five bits, so its values run from 0 to 31 and stay inside a row
// without a bounds check. Rows that list fewer texts are completed with nullptr: row 0x06 gives
// only entry 0, which leaves codes 1 to 31 of that class absent.
constexpr size_t kErrorCodes = 32;
using MessageGrid = const char16_t* const[kClasses][kErrorCodes];

// Family 0.
constexpr MessageGrid kMessagesA = {
    /* 0x00 */ {u"", u"Invalid SINIT exit address"},
    /* 0x01 */ {u"", u"HEAP Uninitialized", u"DPR Uninitialized", u"Heap Size Error"},
    /* 0x02 */
    {u"", u"Non-supported Device.ID", u"Non-supported Extended.ID",
     u"Current BIOS AC module not registered in the TPM NVRAM", u"Memory is not locked",
     u"SENTER used to launch the AC module"},
    /* 0x03 */
    {u"", u"MTRR Rule 1 Error", u"MTRR Rule 2 Error", u"MTRR Rule 3 Error", u"MTRR Rule 4 Error",
     u"MTRR Rule 5 Error", u"MTRR Rule 6 Error", u"Invalid MTRR mask value",
     u"Invalid MTRR mapping"},
    /* 0x04 */
    {u"", u"Memory Configuration Error", u"DPR Size error", u"GBSM Base error",
     u"Heap Base error", u"Heap Size error", u"Sinit Base error", u"Sinit Size error",
     u"BOD Size error", u"SVMM Size error", u"BGSM Base error", u"TSEG GSM Base error",
     u"BAR Overlap", u"DPR not Locked", u"BAR Size error", u"PMR Not programmed",
     u"SINIT LOC error"},
    /* 0x05 */
    {u"", u"OS DATA Version error", u"OS DATA PMR Low error", u"OS DATA PMR Low Base error",
     u"OS DATA PMR Low Size error", u"OS DATA PMR High error", u"OS DATA PMR Overlap",
     u"OS DATA Above Physical Memory", u"OS DATA Size error", u"OS DATA Req Capabilities error"},
    /* 0x06 */ {u""},
    /* 0x07 */
    {u"", u"SVMM PD Entry Invalid", u"SVMM PT Entry Invalid", u"SVMM Linear Addres Invalid",
     u"SVMM PT Rule Failed", u"SVMM Duplicated Page", u"SVMM Hash Failed",
     u"SVMM Big Page not allowed", u"SVMM DMAR Overlap", u"SVMM MDR Overlap",
     u"SVMM DPR PMR Overlap"},
    /* 0x08 */ {u"", u"STM Hash Extended error", u"STM PCR17 not programmed"},
    /* 0x09 */ {u"", u"SVMMM Extended error"},
    /* 0x0A */
    {u"", u"RSDP not found", u"RSDP checksum error", u"RSDT checksum error", u"DMAR not found",
     u"DMAR checksum error", u"DRHD BAR not found", u"DMAR Lenght error",
     u"DRHD Dev Scope error", u"ACPI Table error", u"RMRR not found", u"DPR DMAR Overlap"},
    /* 0x0B */
    {u"", u"SVMM HEADER Invalid", u"SVMM HEADER GUID error", u"SVMM HEADER First Page Invalid",
     u"SVMM HEADER RLP Wake Incompatible", u"SVMM HEADER PT Entry error"},
    /* 0x0C */
    {u"", u"MSEG Not Locked", u"MSEG Size error", u"MSEG Base error", u"MSEG Diff Base error"},
    /* 0x0D */
    {u"", u"TPM access register contents invalid", u"Unable to get access to the locality",
     u"TPM status register contents invalid", u"TPM not ready to accept a command",
     u"Command failed", u"Output buffer for the TPM response to short",
     u"Input parameter for the function invalid", u"Invalid response from the TPM",
     u"Time out for TPM response", u"TPM returned an error", u"TPM NV RAM not locked",
     u"TPM is disabled", u"TPM is deactivated", u"TPM NV indices incorrectly defined",
     u"PCR17 not valid", u"Value in PCR17 does not match expected result",
     u"Value in PCR18 does not match expected result"},
    /* 0x0E */
    {u"", u"Scheck Tolm error", u"Scheck EMA error", u"Scheck DRB error", u"Scheck Alias error",
     u"Scheck Remap error", u"Scheck Tohm error", u"Scheck NV Write error",
     u"Scheck SAD Rules error", u"Scheck TSEG error", u"Scheck PCIEX Bar error",
     u"Scheck MAD Overlap", u"Scheck Uncore IIO SAD error", u"Scheck TAD Rules error",
     u"Scheck SAG Error", u"Scheck RIR Error", u"Scheck SMRR error",
     u"Scheck Channel Mapper Error"},
    /* 0x0F */ {u"", u"DMA Remap error", u"NQE VQ Policy error"},
    /* 0x10 */
    {u"", u"LPC No PO Policy Data defined", u"LPC MLE Mismatch", u"LPC Platform Config Mismatch",
     u"", u"LPC Sinit Revoked", u"LPC NPW Not Allowed", u"LCP PO Policy Integrity Failed",
     u"LCP PS Policy Integrity Failed"},
    /* 0x11 */
    {u"", u"Interrupt Occurred", u"HEAP Memory usage exceeded HEAP Memory Size",
     u"BIOS ACM Revision was not registered",
     u"Pre-Production code not allowed (check LCP Control Policy; PO overrides PD)",
     u"Could not determine the CPU PCI bus number"},
};

// Families 1 and 2.
constexpr MessageGrid kMessagesB = {
    /* 0x00 */ {u"", u"Invalid SINIT exit address", u"MLE Join register above 4GB"},
    /* 0x01 */
    {u"", u"Heap Uninitialized", u"DPR Uninitialized", u"No CPU uCode Update Loaded",
     u"uCode update version not sufficient",
     u"Debug uCode update not allowed with production signed module",
     u"Heap region defined above 4GB"},
    /* 0x02 */
    {u"", u"Non-supported Device.ID", u"Non-supported Extended.ID", u"Non-supported stepping",
     u"Incorrect execution mode", u"SV module, missing RQC (Velmo Internal)"},
    /* 0x03 */
    {u"", u"MTRR Rule 1 Error", u"MTRR Rule 2 Error", u"MTRR Rule 3 Error", u"MTRR Rule 4 Error",
     u"MTRR Rule 5 Error", u"MTRR Rule 6 Error", u"Invalid MTRR mask value",
     u"Invalid MTRR mapping"},
    /* 0x04 */
    {u"", u"Memory is not locked.", u"DPR size is not 3MB or more.",
     u"Invalid GBSM Base (Gfx Stolen Memory)", u"HEAP memory size not 896KB",
     u"HEAP memory base not inside DPR", u"SINIT memory base not inside DPR",
     u"SINIT memory size not 128KB", u"Invalid BiosOsDataSize", u"Invalid SVMM Size",
     u"Invalid BGSM Base (GTT Stolen Memory)", u"Invalid TSEGSM Base (TSEG Stolen Memory)",
     u"BAR_overlap_error", u"DPR is unlock", u"Predefined PMRs not matching requested PMRs",
     u"SINIT is not located within SINIT memory region",
     u"MCHBAR located above 4GB, unsupported by SINIT",
     u"SINIT memory space located above 4GB, unsupported by SINIT",
     u"QEL lockable BAR located above 4GB, unsupported by SINIT"},
    /* 0x05 */
    {u"", u"Invalid version (needs to be version 4 or greater)",
     u"PMR Low Base or Size not 2MB granular", u"PMR Low Base greater than 4GB",
     u"PMR Low Size greater than 4GB", u"PMR High Base or Size not 2MB granular",
     u"PMRH and PMRL Overlap", u"LCP is above physical memory", u"OSSINITDataSize incorrect",
     u"OSSINITData capabilites requested not supported"},
    /* 0x06 */ {u""},
    /* 0x07 */
    {u"", u"Invalid Page Directory Entry", u"Invalid Page Table Entry", u"Invalid Linear Address",
     u"Page Table rule failure", u"Duplicate page encountered",
     u"Size of MVMM hashed does not equal passed in MVMM size",
     u"Encounterd unsupported 2MB page size setting", u"MLE Page overlapping DMAR Table",
     u"MLE Page did NOT overlap \"good\" MDR", u"MLE Page did NOT overlap DPR nor PMR regions"},
    /* 0x08 */ {u"", u"Extend_Fail"},
    /* 0x09 */ {u"", u"Extend_Fail"},
    /* 0x0A */
    {u"", u"Could not find RSDP Structure in memory < 4GB", u"RSDP Structure checksum invalid",
     u"RSDT checksum invalid", u"Could not find DMAR table", u"DMAR table checksum invalid",
     u"BARs in DRHD struct mismatch", u"DMAR length mismatch", u"Device Scope issue",
     u"Include All bit clear", u"Addresses in RMRR invalid (address above 4GB are not supported)",
     u"DPR and DMAR Table overlap"},
    /* 0x0B */
    {u"", u"Invalid SVMM header (Version < 1.1)", u"Invalid SVMM GUID",
     u"Invalid SVMM First Valid Page", u"Invalid SVMM Header Capabilities Support",
     u"Invalid SVMM Entry Point (needs to be within MLE pages)"},
    /* 0x0C */
    {u"", u"SMRAM_not_locked", u"Invalid MSEG_SIZE", u"Invalid MSEG_BASE",
     u"Inconsistent MSEG_BASE"},
    /* 0x0D */
    {u"", u"TPM access register contents invalid", u"Unable to get access to the locality",
     u"TPM status register contents invalid", u"TPM not ready to accept a command",
     u"Command failed", u"Reserved: Internal Error Code", u"Reserved: Internal Error Code",
     u"Invalid response from the TPM", u"Time out for TPM response", u"TPM returned an error",
     u"TPM NV RAM is unlocked", u"TPM is disabled", u"TPM is deactivated",
     u"TPM NV AUX and/or PD index incorrectly defined",
     u"TPM PCR17 value was all 0xFF after SENTER hash sequence",
     u"TPM PCR17 value does not match expected result",
     u"TPM PCR18 value does not match expected result"},
    /* 0x0E */
    {u"", u"TOLUD programmed incorrectly", u"Enhanced memory addressing mode not setup correctly",
     u"DRB programmed incorrectly", u"Memory alias detected",
     u"Remap Size or Remap Base incorrect", u"TOUUD programmed incorrectly",
     u"AUX Index was not written to correctly",
     u"TOM must be less than or equal to DRBs and CSZMAP total size"},
    /* 0x0F */ {u"", u"DMA remap engine enabled", u"VQPOLICY incorrect for NQE Remap"},
    /* 0x10 */
    {u"", u"LCP No PO Policy Data defined", u"LCP MLE Mismatch", u"LCP Platform Config Mismatch",
     u"", u"LCP Sinit Revoked", u"LCP NPW Not Allowed", u"LCP PO Policy Integrity Failed",
     u"LCP PS Policy Integrity Failed"},
    /* 0x11 */
    {u"", u"Interrupt Occurred", u"HEAP Memory usage exceeded HEAP Memory Size",
     u"BIOS ACM Revision was not registered",
     u"Pre-Production code not allowed (check LCP Control Policy; PO overrides PD)",
     u"Could not determine the CPU PCI bus number"},
};

// Indexed by progress code, which is also the class of the error code.
constexpr const char16_t* kProgressNames[kClasses] = {
    u"SINIT Exit Point",
    u"SINIT Entry Point",
    u" Initial Checks",
    u"Start MTRR Check",
    u"Chipset Configuration Testing",
    u" Read OS-SINIT Data",
    u"Enable RQ Protections",
    u"Process SVMM Page Tables",
    u"Register STM Hash",
    u"Register MVMM Hash",
    u"Build SINIT to MVMM Table",
    u"Process SVMM Header",
    u"MSEG Checking",
    u"TPM_Extend attempt",
    u"SCHECK",
    u"Chipset Protect",
    u"Launch Control Policy",
    u"Miscellaneous",
};

// Sixteen slots match the four-bit module field [3:0], so its value can index this array directly.
// Every slot has an initializer, so unlike the message lookup this one cannot yield nullptr. Keep
// the length at 16 even if only a few types have names.
constexpr const char16_t* kModuleTypeNames[16] = {
    u"BIOS AC", u"SINIT", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"",
};

// Both decoders test this bit first and print nothing when it is clear. The ull suffix matters: a
// plain int shifted into bit 31 would turn negative and, once widened to 64 bits, would also match
// the bits above 31.
constexpr uint64_t kValid = 1ull << 31;
// Only the extended decoder looks at this bit. The classic one neither prints nor tests it, so a
// code with it set still goes through the classic message lookup.
constexpr uint64_t kMleSource = 1ull << 15;
// A valid, processor-sourced SINIT code with no error of its own; the
// extended decoder shows nothing for it.
constexpr uint64_t kExtendedNoError = 0xC0000001;

// Extracts the bits from high down to low, both ends included, shifted down so that the field's
// lowest bit becomes bit 0. Callers must pass high >= low and a width under 64, since shifting a
// 64-bit one by 64 is undefined. The widest field taken here is [24:16], nine bits.
constexpr uint64_t Bits(uint64_t value, unsigned high, unsigned low) {
  // For [14:10] the width is 14 - 10 + 1 = 5 and the mask is 31. With value 0xC0001C41, shifting
  // right by 10 gives 0x300007, and the mask drops the higher bits to leave 7.
  return (value >> low) & ((1ull << (high - low + 1)) - 1);
}

}  // namespace

// Splits the register into fields and adds a text to each of the three codes. For 0xC0001C41 the
// error is 7, the progress 4 and the module 1. Family 0 then shows "Sinit Size error" and the
// other families "SINIT memory size not 128KB", followed by "Chipset Configuration Testing" and
// "SINIT". Bits 15 to 29 and those above 31 are ignored.
void DecodeErrorCodeClassic(Platform& platform, uint64_t errorCode, uint64_t mchFamily) {
  // This is the only early exit. A valid code whose error field is 0 is still printed in full, so
  // 0xC0000001 produces output here although the extended decoder skips it.
  if ((errorCode & kValid) == 0) return;
  ConsolePrint(platform, u"[31]    Valid/Invalid                       = %X\n", Bits(errorCode, 31, 31));
  ConsolePrint(platform, u"[30]    Processor/External                  = %X\n", Bits(errorCode, 30, 30));
  const uint64_t error = Bits(errorCode, 14, 10);
  // This one value picks the row of the message grid and also the progress name, so the grids and
  // the name list must keep the same order.
  const uint64_t progress = Bits(errorCode, 9, 4);
  const uint64_t module = Bits(errorCode, 3, 0);
  // Any family other than 0 takes the second grid, including values above 2. Both grids have the
  // same type, so the reference binds to the chosen one without copying it.
  const MessageGrid& table = mchFamily == 0 ? kMessagesA : kMessagesB;
  // Only the row needs a check, as error cannot exceed 31. A null message has two sources: a
  // progress code of 0x12 or more, or a slot the row leaves unfilled.
  const char16_t* message = progress < kClasses ? table[progress][error] : nullptr;
  const char16_t* progressName = progress < kClasses ? kProgressNames[progress] : nullptr;
  // The number is printed beside the text, so a code that has no text can still be identified from
  // the output.
  ConsolePrint(platform, u"[14:10] ACM Error Code                      = 0x%X %s\n", error, message);
  ConsolePrint(platform, u"[9:4]   ACM Progress Code                   = 0x%X %s\n", progress,
               progressName);
  ConsolePrint(platform, u"[3:0]   AC Module Type                      = 0x%X %s\n", module,
               kModuleTypeNames[module]);
}

// Prints bare numbers with no table lookup, so no field value needs a range check. For 0xC0051C41,
// bit 15 is clear and the lines show minor error 5, major error 7, class 4 and module type 1, with
// the hex digits carrying no 0x prefix.
void DecodeErrorCodeExtended(Platform& platform, uint64_t errorCode) {
  // The second test compares all 64 bits, not single fields. 0xC0000011 differs only in its class
  // code and is printed, and a set bit above 31 would also defeat the match.
  if ((errorCode & kValid) == 0 || errorCode == kExtendedNoError) return;
  ConsolePrint(platform, u"[31]    Valid(1)/Invalid(0)                 = %X\n", Bits(errorCode, 31, 31));
  ConsolePrint(platform, u"[30]    Processor(0)/External(1)            = %X\n", Bits(errorCode, 30, 30));
  // This choice must come before the fields below are printed, because it decides whether they get
  // the ACM meaning. For example, 0xC0008001 has bit 15 set and ends after three lines.
  if ((errorCode & kMleSource) != 0) {
    // The remaining fields belong to the MLE and are not decoded.
    ConsolePrint(platform, u"[15]    SW Source(0 = ACM/1 = MLE)          = %X\n", 1);
    return;
  }
  ConsolePrint(platform, u"[24:16] Minor Error Code                    = %X\n", Bits(errorCode, 24, 16));
  // The branch above has returned for every code with bit 15 set, so the bit is known to be 0 here
  // and a literal can stand for it.
  ConsolePrint(platform, u"[15]    SW Source(0 = ACM/1 = MLE)          = %X\n", 0);
  // Bits [14:10] and [9:4] are the same fields that the classic decoder uses as error and progress
  // code, so a change to these positions concerns both functions.
  ConsolePrint(platform, u"[14:10] Major Error Code                    = %X\n", Bits(errorCode, 14, 10));
  ConsolePrint(platform, u"[9:4]   Class Code                          = %X\n", Bits(errorCode, 9, 4));
  ConsolePrint(platform, u"[3:0]   Module Type(0 = BIOS ACM/1 = SINIT) = %X\n", Bits(errorCode, 3, 0));
}

ErrorCodeReading ReadErrorCode(uint64_t errorCode, bool extendedLayout) {
  ErrorCodeReading reading{};
  if ((errorCode & kValid) == 0) return reading;
  if (Bits(errorCode, 30, 30) == 0) {
    reading.FromProcessor = true;
    reading.ProcessorCode = Bits(errorCode, 29, 0);
    return reading;
  }
  // The extended decoder shows no fields for these two; neither does the
  // reading.
  if (!extendedLayout || errorCode == kExtendedNoError || (errorCode & kMleSource) != 0) {
    return reading;
  }
  reading.MinorHigh = Bits(errorCode, 27, 25);
  reading.WideMinor = Bits(errorCode, 27, 16);
  reading.MinorHighSet = reading.MinorHigh != 0;
  return reading;
}

void PrintErrorCodeReading(Platform& platform, const ErrorCodeReading& reading) {
  if (reading.FromProcessor) {
    ConsolePrint(platform, u"reported by the processor: code 0x%X\n", reading.ProcessorCode);
  }
  if (reading.MinorHighSet) {
    ConsolePrint(platform,
                 u"minor error code bits 27:25 = 0x%X (as bits 27:16 the minor error code is 0x%X)\n",
                 reading.MinorHigh, reading.WideMinor);
  }
}

}  // namespace q64
