// The processor tests: SMX, IA32_FEATURE_CONTROL programming, the QEL control
// MSR lock, one known bad microcode, and consistency between processors.
#include "cpu/Processors.h"
#include "cpu/SignatureGroups.h"

namespace q64 {
namespace {

// Each result is a single bit, so the same finding on several processors sets it once and leaves
// the others alone. Errors and warnings go to separate words, so 0x2 has a different meaning in
// each.
constexpr uint64_t kErrorNoSmx = 0x2;
constexpr uint64_t kErrorFeatureControl = 0x4;
constexpr uint64_t kErrorFeatureControlDiffers = 0x8;
constexpr uint64_t kErrorMicrocodeDiffers = 0x20;
constexpr uint64_t kErrorSenterEnables = 0x40;
constexpr uint64_t kErrorCtrlStsUnlocked = 0x80;

constexpr uint64_t kWarningNoRlpInfo = 0x1;
constexpr uint64_t kWarningProcessorsBeyondTable = 0x2;
constexpr uint64_t kWarningBadMicrocode = 0x10000;

// The one processor (stepping included) that needs microcode revision 8 or
// later for QEL.
constexpr uint64_t kBadMicrocodeSignature = 0x20652;
constexpr uint64_t kFirstGoodMicrocode = 8;

void CheckRecord(const ProcessorRecord& record, CheckResults& results) {
  if (record.SmxSupported == 0) results.Errors |= kErrorNoSmx;
  if (record.FcLock != 1 || record.FcVmxInSmx != 1 || record.FcVmxOutsideSmx != 1) {
    results.Errors |= kErrorFeatureControl;
  }
  // All seven local enable bits must be set: 0x3F is an error even when the global enable is on.
  if (record.FcSenterLocalEnables != 0x7F || record.FcSenterGlobalEnable == 0) {
    results.Errors |= kErrorSenterEnables;
  }
  // Only the low 16 bits of the revision count here: 0x10007 compares as 7 and warns, 0x10008
  // compares as 8 and does not.
  if (record.Signature == kBadMicrocodeSignature &&
      (record.MicrocodeRevision & 0xFFFF) < kFirstGoodMicrocode) {
    results.Warnings |= kWarningBadMicrocode;
  }
  if (InControlStatusGroup(record.Signature) && (record.CtrlSts & 1) == 0) {
    results.Errors |= kErrorCtrlStsUnlocked;
  }
}

}  // namespace

void CheckProcessors(Platform& platform, const ProcessorTable& table, CheckResults& results) {
  // Without MP services only the ILP's record is checked and nothing is compared. The index test
  // keeps the read inside Records; the warning is set either way.
  if (table.NoMpServices != 0) {
    if (table.IlpIndex < kProcessorSlots) CheckRecord(table.Records[table.IlpIndex], results);
    results.Warnings |= kWarningNoRlpInfo;
    return;
  }
  uint64_t described = DescribedProcessorCount(table);
  if (table.ProcessorCount > described) results.Warnings |= kWarningProcessorsBeyondTable;
  for (uint64_t i = 0; i < described; ++i) CheckRecord(table.Records[i], results);
  // Comparing neighbours is enough, because if each adjacent pair is equal, all are. Writing i + 1
  // < described also avoids described - 1, which would wrap to a huge value for a count of 0.
  for (uint64_t i = 0; i + 1 < described; ++i) {
    const ProcessorRecord& a = table.Records[i];
    const ProcessorRecord& b = table.Records[i + 1];
    if (a.FeatureControl != b.FeatureControl) results.Errors |= kErrorFeatureControlDiffers;
    if (a.MicrocodeRevision != b.MicrocodeRevision) results.Errors |= kErrorMicrocodeDiffers;
  }
}

}  // namespace q64
