#include "tpm/Tpm.h"
#include "tpm/TpmBytes.h"
#include "report/ResultBits.h"
#include "acm/Acm.h"
#include "acm/AcmFormat.h"
#include "chipset/Chipset.h"
#include "heap/Heap.h"

namespace q64 {
namespace {

constexpr uint64_t kQelSts = 0xFED30000;

constexpr uint64_t kMchFamilyDeprecatedAux = 3;

// BIOS ACM header fields read from flash (offsets from the module start).
constexpr uint64_t kAcmChipsetId = 0x0C;
constexpr uint64_t kAcmFlags = 0x0E;
constexpr uint64_t kAcmDate = 0x14;
constexpr uint64_t kAcmHeaderLen = 0x04;    // in 4-byte units
constexpr uint64_t kAcmSize = 0x18;         // in 4-byte units
constexpr uint64_t kAcmScratchSize = 0x7C;  // in 4-byte units
// The Chipset ACM Information Table follows the header and the scratch
// area (acm::InfoTableAt: 0x4C0 for the usual 0xA1 and 0x8F); its Version
// byte and ProcessorIDList offset are relative to it.
constexpr uint64_t kAcmInfoTableVersion = 0x11;
constexpr uint64_t kAcmProcessorIdList = 0x28;
constexpr uint64_t kProcessorIdEntry = 24;

constexpr uint32_t kNewLayoutFms[] = {0x000306A0, 0x000306C0, 0x000306D0,
                                      0x00040670, 0x000406E0, 0x000506E0};

bool AllOnes(const uint8_t* bytes) {
  return bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF && bytes[3] == 0xFF;
}

// Whether the BIOS ACM at base lists one of the processors that use the
// new AUX layout. Every read stays inside the module's own length.
bool ListsNewLayoutProcessor(Platform& platform, uint64_t base) {
  uint64_t length = static_cast<uint64_t>(platform.PhysRead32(base + kAcmSize)) * 4;
  uint64_t table = acm::InfoTableAt(platform.PhysRead32(base + kAcmHeaderLen),
                                    platform.PhysRead32(base + kAcmScratchSize));
  if (table > length || kAcmProcessorIdList + 4 > length - table) return false;
  if (platform.PhysRead8(base + table + kAcmInfoTableVersion) < 4) return false;
  uint64_t list = platform.PhysRead32(base + table + kAcmProcessorIdList);
  if (list > length || 4 > length - list) return false;
  uint64_t count = platform.PhysRead32(base + list);
  uint64_t entry = list + 4;
  for (uint64_t i = 0; i < count; ++i, entry += kProcessorIdEntry) {
    if (entry > length || kProcessorIdEntry > length - entry) return false;
    uint32_t fms = platform.PhysRead32(base + entry);
    for (uint32_t known : kNewLayoutFms) {
      if (fms == known) return true;
    }
  }
  return false;
}

bool AcmMatchesAux(Platform& platform, uint64_t base, const uint8_t* aux, bool newLayout) {
  uint32_t chipsetId = platform.PhysRead16(base + kAcmChipsetId);
  uint32_t flags = platform.PhysRead16(base + kAcmFlags);
  uint32_t date = platform.PhysRead32(base + kAcmDate);
  if (newLayout) {
    return ReadLe16(aux, 10) == flags && ReadLe32(aux, 4) == date && ReadLe16(aux, 8) == chipsetId;
  }
  return ReadBe32(aux, 8) == (flags << 16) + chipsetId && ReadBe32(aux, 4) == date;
}

void CheckAux(Platform& platform, TpmModuleState& module, const TpmState& state, CheckResults& results,
              uint64_t mchFamily, const FlashBiosAcmList& flashAcms, uint64_t sinitMleDataBody,
              uint64_t sinitMleDataSize) {
  // An index recorded in use was always read successfully, so this holds
  // only for a record the collection did not fill.
  if (state.AuxReadResult != 0 && state.AuxIndexInUse != 0) {
    results.Errors |= kErrAuxNotAllocated;
    return;
  }
  const uint8_t* aux = state.AuxContent;
  uint64_t found = flashAcms.Count < kFlashBiosAcmSlots ? flashAcms.Count : kFlashBiosAcmSlots;

  for (uint64_t i = 0; i < found && !module.NewAuxLayout; ++i) {
    if (ListsNewLayoutProcessor(platform, flashAcms.Address[i])) module.NewAuxLayout = true;
  }

  if (module.NewAuxLayout ? !(aux[12] == 0x00 && aux[13] == 0x01) : AllOnes(aux)) {
    results.Errors |= kErrAuxNotInitialized;
  }

  uint64_t mismatches = 0;
  for (uint64_t i = 0; i < found; ++i) {
    if (!AcmMatchesAux(platform, flashAcms.Address[i], aux, module.NewAuxLayout)) ++mismatches;
  }
  if (mismatches == found) results.Errors2 |= kErr2BiosAcId;

  if (state.AuxIndexInUse == kNvIndexAuxOld && mchFamily == kMchFamilyDeprecatedAux) {
    results.Warnings |= kWarnAuxDeprecated;
  }

  // BiosAcmId must lie within sinitMleDataSize bytes of the table's start
  // (the heap region's end, as the driver passes it); otherwise there is
  // none to compare, and its bytes would lie past the heap.
  constexpr uint64_t kBiosAcmIdEnd = 8 + 4 + 20;
  if ((platform.PhysRead8(kQelSts) & 0x01) != 0 && sinitMleDataBody != 0 &&
      sinitMleDataSize >= kBiosAcmIdEnd) {
    uint8_t biosAcmId[20];
    platform.PhysReadBlock(sinitMleDataBody + 4, biosAcmId, sizeof biosAcmId);
    for (uint32_t i = 0; i < sizeof biosAcmId; ++i) {
      if (aux[i] != biosAcmId[i]) {
        results.Errors2 |= kErr2PostSenterAux;
        break;
      }
    }
  }
}

}  // namespace

uint32_t RunTpmChecks(Platform& platform, TpmModuleState& module, const TpmState& state,
                      CheckResults& results, uint64_t mchFamily, const FlashBiosAcmList& flashAcms,
                      uint64_t sinitMleDataBody, uint64_t sinitMleDataSize) {
  if (state.PsReadResult != 0) {
    results.Warnings |= kWarnPsReadError;
  } else if (AllOnes(state.PsContent)) {
    results.Warnings |= kWarnPsNotInitialized;
  }
  // LCP_POLICY.PolicyControl bit 1; a failed read left the content zero.
  if ((state.PsContent[22] & 0x02) != 0) results.Warnings |= kWarnNpw;

  if (state.PoReadResult != 0) {
    results.Information |= kInfoPoNotAllocated;
  } else if (AllOnes(state.PoContent)) {
    results.Information |= kInfoPoNotInitialized;
  }

  CheckAux(platform, module, state, results, mchFamily, flashAcms, sinitMleDataBody,
           sinitMleDataSize);

  if (state.PermanentFlagsReadResult != 0) {
    results.Errors |= kErrCapabilities;
  } else {
    if (state.PermanentFlags[kPermDisable] == 1) results.Errors |= kErrDisabled;
    if (state.PermanentFlags[kPermNvLocked] != 1) results.Warnings |= kWarnNvUnlocked;
  }
  if (state.VolatileFlagsReadResult != 0) {
    results.Errors |= kErrCapabilities;
  } else if (state.VolatileFlags[kVolDeactivated] == 1) {
    results.Errors |= kErrDeactivated;
  }
  if (state.Pcr17ReadResult != 0) results.Errors |= kErrPcr17;
  if (state.Pcr18ReadResult != 0) results.Errors |= kErrPcr18;
  return 0;
}

bool UsesTpm2(const TpmState& state) { return state.Tpm2Flag == 1; }

void RunTpm12Checks(Platform& platform, TpmModuleState& module, const TpmState& state,
                    CheckResults& results, const ChipsetIdentity& chipset,
                    const FlashBiosAcmList& flashAcms, const HeapTables& heap) {
  if (state.Tpm2Flag != 0) return;
  RunTpmChecks(platform, module, state, results, chipset.MchFamily, flashAcms,
               heap.SinitMleDataBody, HeapTableReach(heap, heap.SinitMleDataBody));
}

void CheckQveIndex(const TpmModuleState& module, bool qveEnabled, CheckResults& results) {
  if (qveEnabled && !module.QveNvIndexFlag) results.Errors2 |= kErr2QveIndex;
}

void SetAcmTpmFacts(AcmPlatformFacts& facts, const TpmState& tpm) {
  SetAcmTpmFacts(facts, tpm.AuxContent, tpm.AuxTailComplement);
}

}  // namespace q64
