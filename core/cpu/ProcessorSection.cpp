// The "CPU Information" section: the ILP's record first, then every RLP's.
#include "report/Console.h"
#include "cpu/Processors.h"
#include "cpu/SignatureGroups.h"

namespace q64 {
namespace {

// Prints the processor records that CollectProcessors gathered, so collection has to run first.
// The section routine prints a heading for the ILP and hands its number to the record routine,
// then does the same for the other processors unless their records were never collected. Fields
// come from the table rather than from the processor being described, and the signature groups
// decide which model-specific lines appear. The only hardware access here is one status byte read
// from physical memory.
constexpr uint64_t kQelStsAddress = 0xFED30000;
constexpr uint8_t kSenterDoneSts = 0x01;
constexpr uint32_t kMsrIa32FeatureControl = 0x3A;
constexpr uint32_t kMsrSacmInfo = 0x13A;

void ShowCapabilities(Platform& platform, const ProcessorRecord& r) {
  ConsolePrint(platform, u"GETSEC[CAPABILITIES]                        = 0x%X\n",
               r.SmxCapabilities);
  ConsolePrint(platform, u"Velmo(R) QEL-capable chipset is present     = %X\n",
               r.CapChipsetPresent);
  ConsolePrint(platform, u"ENTERACCS is available                      = %X\n", r.CapEnteraccs);
  ConsolePrint(platform, u"EXITAC is available                         = %X\n", r.CapExitac);
  ConsolePrint(platform, u"SENTER is available                         = %X\n", r.CapSenter);
  ConsolePrint(platform, u"SEXIT is available                          = %X\n", r.CapSexit);
  ConsolePrint(platform, u"PARAMETERS is available                     = %X\n", r.CapParameters);
  ConsolePrint(platform, u"SMCTRL is available                         = %X\n", r.CapSmctrl);
  ConsolePrint(platform, u"WAKEUP is available                         = %X\n", r.CapWakeup);
  ConsolePrint(platform, u"\n");
}

}  // namespace

// Takes a processor number, not a slot; ProcessorSlot does the mapping. With no record it prints
// nothing, so a heading the caller has already printed stands alone.
void ShowProcessorRecord(Platform& platform, const ProcessorTable& table, uint64_t index) {
  const ProcessorRecord* record = ProcessorSlot(table, index);
  if (record == nullptr) return;
  const ProcessorRecord& r = *record;
  bool keyHash = InKeyHashGroup(r.Signature);

  ConsolePrint(platform, u"APIC ID                                     = 0x%X\n", r.ApicId);
  ConsolePrint(platform, u"CPUID                                       = 0x%X\n", r.Signature);
  ConsolePrint(platform, u"IA32_BIOS_SIGN_ID                           = 0x%X\n",
               r.MicrocodeRevision);
  ConsolePrint(platform, u"CPUID.1.ECX[6] (SMX)                        = %X\n", r.SmxSupported);
  ConsolePrint(platform, u"CPUID.1.ECX[5] (VMX)                        = %X\n", r.VmxSupported);
  if (keyHash) {
    ConsolePrint(platform, u"CPUID.7.EBX[2] (QVE)                        = %X\n", r.QveSupported);
  }
  ConsolePrint(platform, u"IA32_MTRRCAP[11] (SMRR)                     = %X\n", r.SmrrSupported);
  // Moves bits 52:50 down to 2:0. A register value of 0x0010000000000000 has only bit 52 set and
  // prints as 0x4.
  ConsolePrint(platform, u"IA32_PLATFORM_ID[52:50]                     = 0x%X\n",
               (r.PlatformIdMsr >> 50) & 7);
  // DescribeProcessor reads this MSR only for the same group. Elsewhere the field keeps the zero
  // from ZeroRecord, which would look like a real reading.
  if (InControlStatusGroup(r.Signature)) {
    ConsolePrint(platform, u"QEL_CTRL_STS MSR[0]                         = %X\n", r.CtrlSts & 1);
  }
  ConsolePrint(platform, u"\n");

  ConsolePrint(platform, u"IA32_FEATURE_CONTROL %Xh:\n", kMsrIa32FeatureControl);
  if (keyHash) {
    ConsolePrint(platform, u"[18]   QVE Enable                           = %X\n", r.FcQveEnable);
  }
  ConsolePrint(platform, u"[15]   SENTER Global Enable                 = %X\n",
               r.FcSenterGlobalEnable);
  ConsolePrint(platform, u"[14:8] SENTER Local Function Enable         = 0x%X\n",
               r.FcSenterLocalEnables);
  ConsolePrint(platform, u"[3]    SMRR Enable                          = %X\n", r.FcSmrrEnable);
  ConsolePrint(platform, u"[2]    Enable VMX outside SMX               = %X\n", r.FcVmxOutsideSmx);
  ConsolePrint(platform, u"[1]    Enable VMX inside SMX                = %X\n", r.FcVmxInSmx);
  ConsolePrint(platform, u"[0]    Lock                                 = %X\n", r.FcLock);
  ConsolePrint(platform, u"\n");

  // A processor without SMX takes the other branch even when GETSEC cannot be used: its
  // capabilities were never queried and print as zeros.
  if (table.SmxCapabilitiesUnavailable != 0 && r.SmxSupported != 0) {
    // GETSEC would have run here: its capabilities are unknown, not zero.
    ConsolePrint(platform, u"GETSEC[CAPABILITIES]                        = not available\n\n");
  } else {
    ShowCapabilities(platform, r);
  }

  if (InBootSealGroup(r.Signature)) {
    ConsolePrint(platform, u"FIRM_ARMOR_SACM_INFO 0x%X:               = 0x%X\n", kMsrSacmInfo,
                 r.SacmInfo);
  }
  if (keyHash && index == table.IlpIndex) {
    // The four MSRs hold the hash in little-endian byte order.
    uint8_t hash[32];
    // Puts the lowest byte of each word first: a first word of 0x0807060504030201 fills hash[0] to
    // hash[7] with 01 to 08, and the second word starts at hash[8].
    for (size_t word = 0; word < 4; ++word) {
      for (size_t b = 0; b < 8; ++b) {
        hash[word * 8 + b] = static_cast<uint8_t>(r.PublicKeyHash[word] >> (8 * b));
      }
    }
    ConsolePrint(platform, u"QEL.PUBLIC_KEY:\n");
    PrintHexBytes(platform, hash, sizeof hash);
  }
}

void ShowProcessorSection(Platform& platform, const ProcessorTable& table) {
  PrintSectionHeader(platform, u"CPU Information", kEfiWhite);
  ConsolePrint(platform, u"CPU %02d -- ILP\n", table.IlpIndex);
  ConsolePrint(platform, u"---------------\n");
  ShowProcessorRecord(platform, table, table.IlpIndex);

  // CollectProcessors stops after the ILP under this same condition. Keep the two in step, or RLP
  // records that are still all zeros would be printed as if measured.
  if ((platform.PhysRead8(kQelStsAddress) & kSenterDoneSts) != 0 || table.NoMpServices != 0) {
    return;
  }
  for (uint64_t i = 0; i < table.ProcessorCount; ++i) {
    // When the ILP's number is not below ProcessorCount nothing is skipped, and every counted
    // processor is listed as an RLP.
    if (i == table.IlpIndex) continue;
    ConsolePrint(platform, u"CPU %02d -- RLP\n", i);
    ConsolePrint(platform, u"---------------\n");
    ShowProcessorRecord(platform, table, i);
  }
}

}  // namespace q64
