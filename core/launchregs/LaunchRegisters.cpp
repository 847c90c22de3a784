/*
 * Copies the QEL public registers into a snapshot, then tests that copy against the size, lock and
 * placement rules for the SINIT, heap and DPR regions. CollectLaunchRegisters has to fill the
 * snapshot first; the tests take no Platform and work from the copy and the values passed in. A
 * failed test sets a bit in Errors or Errors2 and the next one still runs, so one call can report
 * several faults while returning success. The overload taking tables only picks out the ILP
 * signature and chipset registers.
 */
#include "launchregs/LaunchRegisters.h"
#include "chipset/Chipset.h"
#include "report/ResultBits.h"

namespace q64 {
namespace {

// Processors whose SINIT region has an upper bound instead of a lower one.
constexpr uint64_t kSinitUpperBoundSignatures[] = {0x306D0, 0x40670, 0x406E0, 0x506E0};
// Keeps bits 19:4, so signature 0x306D4 compares as 0x306D0. The extended family in the bits above
// is dropped as well.
constexpr uint64_t kSignatureNoStepping = 0xFFFF0;
constexpr uint64_t kSinitMaxSize = 0x50000;
constexpr uint64_t kSinitMinSize = 0x20000;
constexpr uint64_t kHeapMinSize = 0xE0000;

// QEL.DPR and MC_DPR: bit 0 lock, bit 1 enable (MC_DPR), bits 11:4 size in
// MB, bits 31:20 the top.
constexpr uint64_t kDprLock = 0x1;
constexpr uint64_t kMcDprEnableLock = 0x3;
constexpr uint64_t kDprSizeField = 0xFF0;
constexpr uint64_t kDprTopMask = ~0xFFFFFull;
constexpr uint64_t kDprMinSizeField = 0x30;  // 3 MB
constexpr uint64_t kTsegLock = 0x1;
constexpr uint64_t kMvmmRoom = 0xA000;  // 40 KB between DPR base and SINIT

constexpr uint64_t kEstsQelReset = 0x1;

bool HasSinitUpperBound(uint64_t signature) {
  for (uint64_t s : kSinitUpperBoundSignatures) {
    if ((signature & kSignatureNoStepping) == s) return true;
  }
  return false;
}

}  // namespace

void CollectLaunchRegisters(Platform& platform, LaunchRegisterSnapshot& snapshot) {
  auto read = [&](uint64_t offset) { return platform.PhysRead64(kQelPublicBase + offset); };
  snapshot.Sts = read(kQelStsOffset);
  snapshot.Ests = read(kQelEstsOffset);
  snapshot.ErrorCode = read(kQelErrorCodeOffset);
  snapshot.VerFsbif = read(kQelVerFsbifOffset);
  snapshot.DidVid = read(kQelDidVidOffset);
  snapshot.VerEmif = read(kQelVerEmifOffset);
  snapshot.SinitBase = read(kQelSinitBaseOffset);
  snapshot.SinitSize = read(kQelSinitSizeOffset);
  snapshot.HeapBase = read(kQelHeapBaseOffset);
  snapshot.HeapSize = read(kQelHeapSizeOffset);
  snapshot.Register310 = read(kQelRegister310Offset);
  snapshot.Register318 = read(kQelRegister318Offset);
  snapshot.Dpr = read(kQelDprOffset);
  for (uint64_t i = 0; i < 4; ++i) snapshot.PublicKey[i] = read(kQelPublicKeyOffset + 8 * i);
}

void ReadErrorStatus2(Platform& platform, LaunchRegisterSnapshot& snapshot) {
  snapshot.ErrorStatus2 = platform.PhysRead64(kQelPublicBase + kQelErrorStatus2Offset);
  // Lets the JSON report tell a register that was read as zero from one that was not read.
  snapshot.ErrorStatus2Read = true;
}

uint32_t CheckLaunchRegisters(const LaunchRegisterSnapshot& snapshot, CheckResults& results,
                              uint64_t ilpSignature, uint64_t mcDpr, uint64_t tsegBase) {
  const uint64_t dprTop = snapshot.Dpr & kDprTopMask;
  const uint64_t dprSizeField = snapshot.Dpr & kDprSizeField;

  if (HasSinitUpperBound(ilpSignature)) {
    // A size of exactly 0x50000 passes here, and exactly 0x20000 passes in the other branch.
    if (snapshot.SinitBase == 0 || snapshot.SinitSize > kSinitMaxSize) {
      results.Errors |= kErrSinitRegion;
    }
  } else if (snapshot.SinitBase == 0 || snapshot.SinitSize < kSinitMinSize) {
    results.Errors |= kErrSinitRegion;
  }
  if (snapshot.HeapBase == 0 || snapshot.HeapSize < kHeapMinSize) results.Errors |= kErrHeapRegion;
  if (dprSizeField < kDprMinSizeField) results.Errors |= kErrDprSize;
  if ((snapshot.Dpr & kDprLock) == 0) results.Errors |= kErrDprLock;
  if ((mcDpr & kMcDprEnableLock) != kMcDprEnableLock) results.Errors |= kErrMcDprEnableLock;
  if ((snapshot.Dpr & kDprTopMask) != (mcDpr & kDprTopMask)) results.Errors |= kErrDprMismatch;
  // Both fields sit in the same bits, so they compare unshifted. The chipset's region may be
  // larger than QEL.DPR says, but not smaller.
  if ((mcDpr & kDprSizeField) < dprSizeField) results.Errors |= kErrDprMismatch;
  if (dprTop != (tsegBase & ~kTsegLock)) results.Errors |= kErrDprTopTseg;
  if ((snapshot.Ests & kEstsQelReset) != 0) results.Errors |= kErrQelReset;
  // Unsigned 64-bit arithmetic throughout; sums that overflow wrap.
  if (snapshot.HeapBase + snapshot.HeapSize != dprTop) results.Errors2 |= kErr2HeapBelowTseg;
  // The regions must touch: with the DPR top at 0x7C000000 and a 0xE0000 heap at 0x7BF20000, a
  // 0x50000 SINIT region has to start at 0x7BED0000.
  if (snapshot.SinitBase + snapshot.SinitSize != snapshot.HeapBase) {
    results.Errors2 |= kErr2SinitBelowHeap;
  }
  // The size field counts megabytes from bit 4, so a shift by 16 turns it into bytes: 0x30 becomes
  // 0x300000, and a top of 0x7C000000 gives a base of 0x7BD00000.
  const uint64_t dprBase = dprTop - (dprSizeField << 16);
  if (dprBase + kMvmmRoom > snapshot.SinitBase) results.Errors2 |= kErr2MvmmRoom;
  return kStatusSuccess;
}

// QEL.DPR bits 31:20: the top of a DPR region that firmware programmed.
constexpr uint64_t kDprTopBits = 0xFFF00000;

bool QelDisabled(const LaunchRegisterSnapshot& snapshot, const ProcessorTable& processors) {
  return IlpRecord(processors).FcSenterGlobalEnable != 1 && snapshot.SinitBase == 0 &&
         (snapshot.Dpr & kDprTopBits) == 0;
}

uint32_t CheckLaunchRegisters(const LaunchRegisterSnapshot& snapshot, CheckResults& results,
                              const ProcessorTable& processors, const ChipsetIdentity& chipset) {
  return CheckLaunchRegisters(snapshot, results, IlpRecord(processors).Signature, chipset.McDpr,
                              chipset.TsegBase);
}

}  // namespace q64
