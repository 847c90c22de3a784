/*
 * Fills the caller's TPM records by one of two routes: TPM 2.0 commands when the TCG2 protocol is
 * found, else TPM 1.2 commands through the firmware's TCG protocol or the TIS FIFO. The TPM 1.2
 * route runs in three groups, NV indices, capabilities, then PCRs, and the second needs the AUX
 * index the first settled on. A single failed read does not stop the run: its code goes into the
 * result field beside the content. The returned status reports what ended a route early, such as
 * no memory, a failed startup or no way to reach a TPM. A snapshot of the TIS registers comes
 * last, where they can be reached.
 */
#include "tpm/Tis.h"
#include "tpm/Tpm.h"
#include "tpm/TpmBytes.h"
#include "tpm/TpmCommands.h"
#include "report/ResultBits.h"

namespace q64 {
namespace {

constexpr uint64_t kQelSts = 0xFED30000;
constexpr uint8_t kTisAccessRequestUse = 0x02;

// The first two sizes must equal the PsContent, PoContent and AuxContent arrays of TpmState, since
// the reads use them as the size of the destination.
constexpr uint32_t kPsContentSize = 34;
constexpr uint32_t kAuxContentSize = 64;
constexpr uint32_t kQveContentSize = 8;

// The positions of TPM_NV_DATA_PUBLIC fields within the 100 bytes copied
// from response byte 14 (response bytes 74 to 80).
constexpr uint32_t kNvAttributes = 60;
constexpr uint32_t kNvReadStClear = 64;
constexpr uint32_t kNvWriteStClear = 65;
constexpr uint32_t kNvWriteDefine = 66;

// The three TPM 1.2 commands, on whichever path the collection chose.
// Firmware-path blocks are allocated per group and reused within it.
struct Tpm12Path {
  Platform& platform;
  // Set once from TcgLocate, so the three groups of a collection take the same path.
  bool firmware;
  uint8_t* block;  // firmware path: the current group's block

  // On the firmware path the command is built in the group's block, so BeginGroup must have
  // succeeded with kTpm12NvBlockSize before this call. The same holds for the two methods below
  // with their own block sizes.
  uint32_t NvRead(uint32_t index, uint8_t* destination, uint32_t size) {
    if (!firmware) return Tpm12NvRead(platform, index, destination, size);
    BuildTpm12NvRead(block, index, size);
    return Tpm12PassThrough(platform, block, kTpm12NvBlockSize, 14, destination, size);
  }
  uint32_t GetCapability(uint32_t capArea, uint32_t subCap, uint8_t* destination, uint32_t size) {
    if (!firmware) return Tpm12GetCapability(platform, capArea, subCap, destination, size);
    BuildTpm12GetCapability(block, capArea, subCap);
    return Tpm12PassThrough(platform, block, kTpm12CapBlockSize, 14, destination, size);
  }
  uint32_t PcrRead(uint32_t index, uint8_t* destination) {
    if (!firmware) return Tpm12PcrRead(platform, index, destination);
    BuildTpm12PcrRead(block, index);
    // A PCR value follows the 10-byte response header directly; the NV and capability answers
    // carry a 4-byte size in between, hence 14 there.
    return Tpm12PassThrough(platform, block, kTpm12PcrBlockSize, 10, destination, 20);
  }
  // Firmware path: a fresh block for the next group; false when the pool is
  // exhausted. The direct path allocates per command and needs none.
  bool BeginGroup(uint32_t size) {
    if (!firmware) return true;
    block = static_cast<uint8_t*>(platform.AllocateBuffer(size));
    return block != nullptr;
  }
  // Clearing the pointer lets a repeated call do nothing; on the direct path block is null
  // throughout.
  void EndGroup() {
    if (firmware && block != nullptr) platform.FreeBuffer(block);
    block = nullptr;
  }
};

// Reads an NV index's public data and returns the result; on success the
// 100 copied bytes are in data.
uint32_t ReadNvPublic(Tpm12Path& path, uint32_t index, uint8_t (&data)[kNvDataPublicCopy]) {
  // ReadCapabilities passes the same buffer for several indices, so clearing it keeps one index's
  // bytes from showing up under the next.
  ZeroBytes(data, sizeof data);
  return path.GetCapability(kTpmCapNvIndex, index, data, sizeof data);
}

// Reads the PS, PO, AUX and, on request, QVE indices, and settles AuxIndexInUse for the later
// steps. Lack of memory for the block is the one failure it returns; a TPM error stays in the
// index's own result.
uint32_t ReadNvIndices(Tpm12Path& path, TpmModuleState& module, TpmState& state,
                       CheckResults& results, bool qveFlag) {
  if (!path.BeginGroup(kTpm12NvBlockSize)) return kStatusNoMemory;
  state.PsReadResult = path.NvRead(kNvIndexPs, state.PsContent, kPsContentSize);
  state.PoReadResult = path.NvRead(kNvIndexPo, state.PoContent, kPsContentSize);
  if (qveFlag) {
    uint8_t qve[kQveContentSize] = {};
    // The content is dropped; what counts is that the index could be read.
    if (path.NvRead(kNvIndexQve, qve, sizeof qve) == 0) module.QveNvIndexFlag = true;
  }
  state.AuxReadResult = path.NvRead(kNvIndexAux, state.AuxContent, kAuxContentSize);
  if (state.AuxReadResult == 0) state.AuxIndexInUse = kNvIndexAux;
  // The old index is tried even when the new one answered, because that is how two AUX indices are
  // noticed.
  uint8_t oldAux[kAuxContentSize] = {};
  if (path.NvRead(kNvIndexAuxOld, oldAux, sizeof oldAux) == 0) {
    if (state.AuxReadResult == 0) {
      results.Errors |= kErrTwoAuxIndices;
      // With 0 here no index counts as the one in use, so ReadCapabilities skips the AUX
      // attributes and CollectTpm the tail complement. AuxContent keeps the bytes of kNvIndexAux.
      state.AuxIndexInUse = 0;
    } else {
      // With the old index alone present, its content and a result of 0 replace the failure of the
      // new one, so later code finds the AUX data in one place and learns its origin from
      // AuxIndexInUse.
      CopyBytes(state.AuxContent, oldAux, kAuxContentSize);
      state.AuxReadResult = 0;
      state.AuxIndexInUse = kNvIndexAuxOld;
    }
  }
  path.EndGroup();
  return kStatusSuccess;
}

// Must run after ReadNvIndices, which sets the AuxIndexInUse tested below.
uint32_t ReadCapabilities(Tpm12Path& path, TpmState& state) {
  if (!path.BeginGroup(kTpm12CapBlockSize)) return kStatusNoMemory;
  state.PermanentFlagsReadResult =
      path.GetCapability(kTpmCapFlag, kTpmCapFlagPermanent, state.PermanentFlags,
                         sizeof state.PermanentFlags);
  state.VolatileFlagsReadResult = path.GetCapability(
      kTpmCapFlag, kTpmCapFlagVolatile, state.VolatileFlags, sizeof state.VolatileFlags);
  state.VersionReadResult =
      path.GetCapability(kTpmCapVersionVal, 0, state.VersionInfo, sizeof state.VersionInfo);
  uint8_t data[kNvDataPublicCopy];
  // Zero means that neither AUX index answered or that both did.
  if (state.AuxIndexInUse != 0) {
    state.AuxAttributesReadResult = ReadNvPublic(path, state.AuxIndexInUse, data);
    if (state.AuxAttributesReadResult == 0) state.AuxAttributes = ReadBe32(data, kNvAttributes);
  }
  state.PsAttributesReadResult = ReadNvPublic(path, kNvIndexPs, data);
  if (state.PsAttributesReadResult == 0) {
    state.PsAttributes = ReadBe32(data, kNvAttributes);
    state.PsReadStClear = data[kNvReadStClear];
    state.PsWriteStClear = data[kNvWriteStClear];
    state.PsWriteDefine = data[kNvWriteDefine];
  }
  state.PoAttributesReadResult = ReadNvPublic(path, kNvIndexPo, data);
  if (state.PoAttributesReadResult == 0) state.PoAttributes = ReadBe32(data, kNvAttributes);
  path.EndGroup();
  return kStatusSuccess;
}

// Each read copies 20 bytes, the length of a SHA-1 digest and of both value fields.
uint32_t ReadPcrs(Tpm12Path& path, TpmState& state) {
  if (!path.BeginGroup(kTpm12PcrBlockSize)) return kStatusNoMemory;
  state.Pcr17ReadResult = path.PcrRead(17, state.Pcr17Value);
  state.Pcr18ReadResult = path.PcrRead(18, state.Pcr18Value);
  path.EndGroup();
  return kStatusSuccess;
}

// Chooses the path once and runs the groups in order, stopping at the first whose block cannot be
// allocated. On the direct path BeginGroup cannot fail, so the status is success whatever the TPM
// answered.
uint32_t ReadTpm12(Platform& platform, TpmModuleState& module, TpmState& state, CheckResults& results,
                   bool qveFlag) {
  const bool tcg = platform.TcgLocate();
  state.TcgProtocolFlag = tcg ? 1 : 0;
  Tpm12Path path{platform, tcg, nullptr};
  uint32_t status = ReadNvIndices(path, module, state, results, qveFlag);
  if (status == kStatusSuccess) status = ReadCapabilities(path, state);
  if (status == kStatusSuccess) status = ReadPcrs(path, state);
  return status;
}

void ReadTpm2(Platform& platform, TpmModuleState& module, Tpm2Buffers& buffers, bool qveFlag) {
  Tpm2Readings& readings = module.Tpm2;
  // Cleared as a whole first, so both PCR lengths stay 0 when the PCR reads below are skipped.
  readings = Tpm2Readings{};
  Tpm2NvRead(platform, buffers, kNvIndexTpm2Aux, sizeof readings.AuxContent, readings.AuxContent,
             &readings.AuxReadResult);
  Tpm2NvRead(platform, buffers, kNvIndexTpm2Ps, sizeof readings.PsContent, readings.PsContent,
             &readings.PsReadResult);
  // Without qveFlag no command is sent and QveReadResult stays 0, so QveNvIndexFlag is what tells
  // that the index was really read.
  if (qveFlag &&
      Tpm2NvRead(platform, buffers, kNvIndexTpm2Qve, sizeof readings.QveContent,
                 readings.QveContent, &readings.QveReadResult)) {
    module.QveNvIndexFlag = true;
  }
  if ((platform.PhysRead8(kQelSts) & 0x01) != 0) {
    Tpm2PcrRead(platform, buffers, 17, readings);
    Tpm2PcrRead(platform, buffers, 18, readings);
  }
}

// Returns 0, 16 or 24; the TPM 2.0 flag is already set.
uint32_t CollectTpm2(Platform& platform, TpmModuleState& module, bool qveFlag) {
  // Both allocations are tried before either is tested, so one may be null while the other is not;
  // the frees at the end therefore test each pointer.
  Tpm2Buffers buffers{static_cast<uint8_t*>(platform.AllocateBuffer(kTpm2BufferSize)),
                      static_cast<uint8_t*>(platform.AllocateBuffer(kTpm2BufferSize))};
  uint32_t status = kStatusSuccess;
  if (buffers.Command == nullptr || buffers.Response == nullptr) {
    status = kStatusNoMemory;
  } else {
    // Where the registers are out of reach, their owner (an operating
    // system's TPM driver) has the locality and readies the TPM itself.
    if (platform.Available(Facility::TisRegisters)) {
      platform.PhysWrite8(kTisAccess, kTisAccessRequestUse);
      // A single byte is enough, as the command-ready bit 0x40 lies in the lowest byte of STS.
      platform.PhysWrite8(kTisSts, static_cast<uint8_t>(kTisStsCommandReady));
    }
    // The startup has to succeed before any NV or PCR read; on failure the readings are left
    // untouched and the buffers are still freed.
    if (Tpm2Startup(platform, buffers)) {
      ReadTpm2(platform, module, buffers, qveFlag);
    } else {
      status = kStatusTpm2Startup;
    }
  }
  if (buffers.Command != nullptr) platform.FreeBuffer(buffers.Command);
  if (buffers.Response != nullptr) platform.FreeBuffer(buffers.Response);
  return status;
}

// A result of 0 means valid content, so fields nobody filled must get a nonzero status. The list
// covers each read result in TpmState; a new one must be added here or its zero would pass for a
// successful read.
void MarkTpm12Unread(TpmState& state, uint32_t status) {
  uint32_t* const results[] = {
      &state.PsReadResult,           &state.PoReadResult,           &state.AuxReadResult,
      &state.Pcr17ReadResult,        &state.Pcr18ReadResult,        &state.PermanentFlagsReadResult,
      &state.VolatileFlagsReadResult, &state.VersionReadResult,     &state.AuxAttributesReadResult,
      &state.PsAttributesReadResult, &state.PoAttributesReadResult};
  for (uint32_t* result : results) *result = status;
}

}  // namespace

// Checks that the device is free, then looks for TCG2, then falls back to TPM 1.2. qveFlag adds
// the QVE index to the reads on either route.
uint32_t CollectTpm(Platform& platform, TpmModuleState& module, TpmState& state, CheckResults& results,
                    bool qveFlag) {
  uint32_t status;
  const bool tis = platform.Available(Facility::TisRegisters);
  state.TisUnavailable = tis ? 0 : 1;
  if (!platform.Available(Facility::TpmDevice)) {
    // A TPM is there but another program holds it: nothing was read.
    state.DeviceInUse = 1;
    MarkTpm12Unread(state, kStatusNoTpm);
    return kStatusNoTpm;
  }
  if (platform.Tcg2Locate()) {
    state.Tpm2Flag = 1;
    status = CollectTpm2(platform, module, qveFlag);
    // A failed TPM 2.0 collection leaves before the register snapshot, whereas a TPM 1.2 failure
    // goes on to it and returns its status afterwards.
    if (status != kStatusSuccess) return status;
  } else if (!tis && !platform.TcgLocate()) {
    // Neither a command path nor registers to speak to a TPM through:
    // nothing was read, so no content may pass for valid.
    MarkTpm12Unread(state, kStatusNoTpm);
    return kStatusNoTpm;
  } else {
    status = ReadTpm12(platform, module, state, results, qveFlag);
    if (state.AuxReadResult == 0 && state.AuxIndexInUse != 0) {
      for (uint32_t i = 0; i < 4; ++i) {
        // Inverts the last four of the 64 AUX bytes, 60 to 63. The operand widens to int before ~,
        // so 0x0F becomes 0xFFFFFFF0 and the cast cuts it to 0xF0.
        state.AuxTailComplement[i] = static_cast<uint8_t>(~state.AuxContent[60 + i]);
      }
    }
  }
  // Without the registers the fields below keep their former values, and TisUnavailable marks them
  // as not read.
  if (!tis) return status;
  state.Access = platform.PhysRead8(kTisAccess);
  state.Vid = platform.PhysRead16(kTisVid);
  state.Did = platform.PhysRead16(kTisDid);
  state.Rid = platform.PhysRead8(kTisRid);
  return status;
}

}  // namespace q64
