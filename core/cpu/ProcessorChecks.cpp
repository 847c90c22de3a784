// The processor tests: SMX, IA32_FEATURE_CONTROL programming, the QEL control
// MSR lock, one known bad microcode, and consistency between processors.
#include "cpu/Processors.h"
#include "chipset/Chipset.h"
#include "cpu/SignatureGroups.h"
#include "report/ResultBits.h"

namespace q64 {
namespace {

// The one processor (stepping included) that needs microcode revision 8 or
// later for QEL.
constexpr uint64_t kBadMicrocodeSignature = 0x20652;
constexpr uint64_t kFirstGoodMicrocode = 8;

void CheckRecord(const ProcessorRecord& record, CheckResults& results) {
  if (record.SmxSupported == 0) results.Errors |= kErrNoSmx;
  if (record.FcLock != 1 || record.FcVmxInSmx != 1 || record.FcVmxOutsideSmx != 1) {
    results.Errors |= kErrFeatureControl;
  }
  if (record.FcSenterLocalEnables != 0x7F || record.FcSenterGlobalEnable == 0) {
    results.Errors |= kErrSenterEnables;
  }
  if (record.Signature == kBadMicrocodeSignature &&
      (record.MicrocodeRevision & 0xFFFF) < kFirstGoodMicrocode) {
    results.Warnings |= kWarnBadMicrocode;
  }
  if (InControlStatusGroup(record.Signature) && (record.CtrlSts & 1) == 0) {
    results.Errors |= kErrCtrlStsUnlocked;
  }
}

}  // namespace

void CheckProcessors(Platform& /*platform*/, const ProcessorTable& table, CheckResults& results) {
  if (table.NoMpServices != 0) {
    CheckRecord(IlpRecord(table), results);
    results.Warnings |= kWarnNoRlpInfo;
    return;
  }
  // Every counted processor has a record once the collection succeeded; a
  // table without records has nothing to test.
  const ProcessorRecord* previous = nullptr;
  for (uint64_t i = 0; i < table.ProcessorCount; ++i) {
    const ProcessorRecord* record = ProcessorSlot(table, i);
    if (record == nullptr) break;
    CheckRecord(*record, results);
    if (previous != nullptr) {
      if (previous->FeatureControl != record->FeatureControl) {
        results.Errors |= kErrFeatureControlDiffers;
      }
      if (previous->MicrocodeRevision != record->MicrocodeRevision) {
        results.Errors |= kErrMicrocodeDiffers;
      }
    }
    previous = record;
  }
}

bool IlpQveEnabled(const ProcessorTable& table) {
  const ProcessorRecord& ilp = IlpRecord(table);
  return ilp.QveSupported != 0 && ilp.FcQveEnable != 0;
}

void CheckBootProfile(const ProcessorTable& table, const ChipsetIdentity& chipset,
                      CheckResults& results) {
  const ProcessorRecord& ilp = IlpRecord(table);
  const uint32_t d22 = chipset.D22Reg6C;
  if ((ilp.SacmInfo & 0x1) != 0 && (d22 & 0x8) != 0 && ((d22 & 0x1) == 0 || (d22 & 0xC0) != 0xC0)) {
    results.Errors2 |= kErr2FmaProfile;
  }
}

}  // namespace q64
