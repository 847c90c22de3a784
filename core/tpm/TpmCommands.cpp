/*
 * Turns each TPM request into a big-endian command block, sends it and copies the wanted bytes out
 * of the answer only when the TPM's return code is 0. The direct TPM 1.2 readers share
 * DirectCommand, which owns its block for one exchange, while Tpm12PassThrough sends a block its
 * caller built and still owns. The TPM 2.0 commands all work in the caller's Tpm2Buffers and clear
 * both before use, so one pair serves many commands, one after another. Success reads differently
 * in the two halves: the 1.2 functions return 0, the 2.0 functions return true.
 */
#include "tpm/TpmCommands.h"

#include "report/Console.h"
#include "tpm/Tis.h"
#include "tpm/TpmBytes.h"

namespace q64 {
namespace {

constexpr uint32_t kTpm12ReturnCode = 6;
constexpr uint32_t kTpm12DataOffset = 14;  // after the returned size
// A PCR read answers with a bare digest and no size field, so the data starts right after the
// 10-byte header.
constexpr uint32_t kTpm12PcrDigestOffset = 10;
constexpr uint32_t kSha1Size = 20;

constexpr uint32_t kTpm2StartupSize = 12;
constexpr uint32_t kTpm2StartupOutput = 10;
// 10 header + 4 authHandle + 4 nvIndex + 4 authorizationSize + 9 authorization + 2 size + 2 offset
// = 35.
constexpr uint32_t kTpm2NvReadSize = 35;
constexpr uint32_t kTpm2NvReadOutput = 1024;
// 10 header + 4 parameter size + 2 length of the returned buffer = 16.
constexpr uint32_t kTpm2NvReadData = 16;
constexpr uint32_t kTpm2PcrReadSize = 20;
constexpr uint32_t kTpm2PcrReadOutput = 556;
// 10 header + 4 update counter + 4 selection count + 6 for the one selection + 4 digest count =
// 28; the digest's own 2-byte length sits here and its bytes follow at 30.
constexpr uint32_t kTpm2PcrDigestSize = 28;
constexpr uint32_t kTpm2PcrDigest = 30;
constexpr uint32_t kSha256Size = 32;

// Fills bytes 0 to 9, so parameters start at byte 10. The size must be that of the whole block,
// header included.
void BuildHeader(uint8_t* block, uint16_t tag, uint32_t size, uint32_t code) {
  WriteBe16(block, 0, tag);
  WriteBe32(block, 2, size);
  WriteBe32(block, 6, code);
}

// Allocates the block, exchanges it over TIS and copies size bytes from
// dataOffset of the response when the return code is 0.
template <typename Build>
uint32_t DirectCommand(Platform& platform, uint32_t blockSize, Build build, uint32_t dataOffset,
                       uint8_t* destination, uint32_t size) {
  auto* block = static_cast<uint8_t*>(platform.AllocateBuffer(blockSize));
  if (block == nullptr) return kStatusNoMemory;
  build(block);
  uint8_t response[kTpm12ResponseCapacity] = {};
  uint32_t result = TisExchange(platform, block, blockSize, response, sizeof response);
  // Freed before the result is looked at, so no return below can leak the block.
  platform.FreeBuffer(block);
  if (result != kTisOk) return result;
  result = ReadBe32(response, kTpm12ReturnCode);
  if (result != 0) return result;
  // With data at byte 14, at most 256 - 14 = 242 bytes are copied, however many were asked for.
  // Both offsets passed in, 10 and 14, are below 256, so the subtraction can't wrap.
  if (size > sizeof response - dataOffset) size = sizeof response - dataOffset;
  CopyBytes(destination, response + dataOffset, size);
  return 0;
}

bool SubmitTpm2(Platform& platform, Tpm2Buffers& buffers, uint32_t commandSize,
                uint32_t outputSize) {
  // ReportTcgStatus returns true for a failure; the negation makes true mean the command went
  // through. The TPM's own return code is still unchecked at that point.
  return !ReportTcgStatus(platform, platform.Tcg2SubmitCommand(buffers.Command, commandSize,
                                                               buffers.Response, outputSize));
}

// Wipes the response as well as the command, so an answer left by an earlier command can't be
// taken for the new one.
void ClearTpm2Buffers(Tpm2Buffers& buffers) {
  ZeroBytes(buffers.Command, kTpm2BufferSize);
  ZeroBytes(buffers.Response, kTpm2BufferSize);
}

}  // namespace

void BuildTpm12NvRead(uint8_t* block, uint32_t nvIndex, uint32_t dataSize) {
  BuildHeader(block, kTpmTagRquCommand, kTpm12NvBlockSize, kTpmOrdNvReadValue);
  WriteBe32(block, 10, nvIndex);
  WriteBe32(block, 14, 0);  // offset
  WriteBe32(block, 18, dataSize);
}

void BuildTpm12GetCapability(uint8_t* block, uint32_t capArea, uint32_t subCap) {
  BuildHeader(block, kTpmTagRquCommand, kTpm12CapBlockSize, kTpmOrdGetCapability);
  WriteBe32(block, 10, capArea);
  WriteBe32(block, 14, 4);  // subCapSize
  WriteBe32(block, 18, subCap);
}

void BuildTpm12PcrRead(uint8_t* block, uint32_t pcrIndex) {
  BuildHeader(block, kTpmTagRquCommand, kTpm12PcrBlockSize, kTpmOrdPcrRead);
  WriteBe32(block, 10, pcrIndex);
}

uint32_t Tpm12NvRead(Platform& platform, uint32_t nvIndex, uint8_t* destination, uint32_t size) {
  // The same size goes into the command and bounds the copy, so destination must have room for it.
  return DirectCommand(
      platform, kTpm12NvBlockSize, [&](uint8_t* block) { BuildTpm12NvRead(block, nvIndex, size); },
      kTpm12DataOffset, destination, size);
}

uint32_t Tpm12GetCapability(Platform& platform, uint32_t capArea, uint32_t subCap,
                            uint8_t* destination, uint32_t size) {
  return DirectCommand(
      platform, kTpm12CapBlockSize,
      [&](uint8_t* block) { BuildTpm12GetCapability(block, capArea, subCap); }, kTpm12DataOffset,
      destination, size);
}

uint32_t Tpm12PcrRead(Platform& platform, uint32_t pcrIndex, uint8_t* destination) {
  return DirectCommand(
      platform, kTpm12PcrBlockSize, [&](uint8_t* block) { BuildTpm12PcrRead(block, pcrIndex); },
      kTpm12PcrDigestOffset, destination, kSha1Size);
}

uint32_t Tpm12PassThrough(Platform& platform, const uint8_t* block, uint32_t blockSize,
                          uint32_t dataOffset, uint8_t* destination, uint32_t size) {
  uint8_t response[kTpm12ResponseCapacity] = {};
  EfiStatus status =
      platform.TcgPassThrough(block, blockSize, response, kTpm12ResponseCapacity);
  if (status != kEfiSuccess) {
    // Only zero versus non-zero matters downstream; keep the low bits when
    // they say something, and never let an error read as success.
    uint32_t low = static_cast<uint32_t>(status);
    // A 64-bit EFI_DEVICE_ERROR, 0x8000000000000007, comes back as 7; a status whose low half is
    // zero comes back as kStatusFailure.
    return low != 0 ? low : kStatusFailure;
  }
  uint32_t result = ReadBe32(response, kTpm12ReturnCode);
  if (result != 0) return result;
  // The offset comes from the caller here, and one above 256 would wrap the unsigned subtraction
  // below. Exactly 256 passes, cuts size to 0 and copies nothing.
  if (dataOffset > sizeof response) return kStatusFailure;
  if (size > sizeof response - dataOffset) size = sizeof response - dataOffset;
  CopyBytes(destination, response + dataOffset, size);
  return 0;
}

bool ReportTcgStatus(Platform& platform, EfiStatus status) {
  switch (status) {
    case kEfiSuccess:
      return false;
    case kEfiInvalidParameter:
      ConsolePrint(platform, u"One or more of the parameters are incorrect.\n");
      break;
    case kEfiBufferTooSmall:
      ConsolePrint(platform, u"The output parameter block is too small\n");
      break;
    case kEfiDeviceError:
      ConsolePrint(platform,
                   u"The command was not successfully sent to the device or a response was not "
                   u"successfully received from the device.\n");
      break;
    default:
      ConsolePrint(platform, u"Status = 0x%04X\n", status);
      break;
  }
  return true;
}

bool Tpm2Startup(Platform& platform, Tpm2Buffers& buffers) {
  ClearTpm2Buffers(buffers);
  BuildHeader(buffers.Command, kTpmStNoSessions, kTpm2StartupSize, kTpmCcStartup);
  WriteBe16(buffers.Command, 10, 0x0000);  // TPM_SU_CLEAR
  if (!SubmitTpm2(platform, buffers, kTpm2StartupSize, kTpm2StartupOutput)) return false;
  uint32_t code = ReadBe32(buffers.Response, 6);
  // A TPM that has already been started answers TPM2_Startup with kTpmRcInitialize, so that code
  // counts as success.
  if (code == 0 || code == kTpmRcInitialize) return true;
  ConsolePrint(platform, u"TPM2_Startup: Return Code: 0x%x\n", code);
  return false;
}

bool Tpm2NvRead(Platform& platform, Tpm2Buffers& buffers, uint32_t nvIndex, uint16_t size,
                uint8_t* destination, uint64_t* result) {
  // TPM_RC_RETRY is a warning that the command never ran (TPM 2.0 Library
  // Part 1, "Response Code Details"); OVMF with swtpm answers it to the first
  // read after boot. Only that code is tried again, a bounded number of times.
  uint32_t code = 0;
  for (uint32_t attempt = 1;; ++attempt) {
    // Clearing wipes the command too, so the whole block has to be rebuilt on every attempt.
    ClearTpm2Buffers(buffers);
    uint8_t* block = buffers.Command;
    BuildHeader(block, kTpmStSessions, kTpm2NvReadSize, kTpmCcNvRead);
    WriteBe32(block, 10, nvIndex);  // authHandle: the index authorises itself
    WriteBe32(block, 14, nvIndex);
    // 4 for the session handle, 2 for the nonce size, 1 for the attributes and 2 for the password
    // size.
    WriteBe32(block, 18, 9);  // authorizationSize
    WriteBe32(block, 22, kTpmRsPw);
    WriteBe16(block, 26, 0);  // nonce size
    block[28] = 0;            // session attributes
    WriteBe16(block, 29, 0);  // empty password
    WriteBe16(block, 31, size);
    WriteBe16(block, 33, 0);  // offset
    const EfiStatus submitted =
        platform.Tcg2SubmitCommand(buffers.Command, kTpm2NvReadSize, buffers.Response, kTpm2NvReadOutput);
    if (ReportTcgStatus(platform, submitted)) {
      if (result != nullptr) *result = submitted;
      return false;
    }
    code = ReadBe32(buffers.Response, 6);
    // With three tries there are at most two stalls; a third kTpmRcRetry leaves the loop and is
    // reported below as a failure.
    if (code != kTpmRcRetry || attempt == kTpm2NvReadTries) break;
    platform.StallMicroseconds(kTpm2RetryStallMicroseconds);
  }
  if (code != 0) {
    ConsolePrint(platform, u"TPM2_NV_Read: Return Code  - 0x%x\n", code);
    if (result != nullptr) *result = code;
    return false;
  }
  CopyBytes(destination, buffers.Response + kTpm2NvReadData, size);
  if (result != nullptr) *result = 0;
  return true;
}

bool Tpm2PcrRead(Platform& platform, Tpm2Buffers& buffers, uint32_t pcrIndex,
                 Tpm2Readings& readings) {
  // The readings have a slot for these two registers alone, and the choices below treat whatever
  // isn't 17 as 18.
  if (pcrIndex != 17 && pcrIndex != 18) return false;
  ClearTpm2Buffers(buffers);
  uint8_t* block = buffers.Command;
  BuildHeader(block, kTpmStNoSessions, kTpm2PcrReadSize, kTpmCcPcrRead);
  WriteBe32(block, 10, 1);  // one selection
  WriteBe16(block, 14, kTpmAlgSha256);
  block[16] = 3;  // sizeofSelect
  // PCR 17 sets bit 1 of byte 17 + 2 = 19, giving 0x02, and PCR 18 gives 0x04. Select bytes 17 and
  // 18 stay zero from the clearing, so no other PCR is requested.
  block[17 + pcrIndex / 8] = static_cast<uint8_t>(1u << (pcrIndex % 8));
  if (!SubmitTpm2(platform, buffers, kTpm2PcrReadSize, kTpm2PcrReadOutput)) return false;
  uint32_t code = ReadBe32(buffers.Response, 6);
  if (code != 0) {
    ConsolePrint(platform, u"Error: PCR %d - TPM2_PCR_Read: Return Code  - 0x%x\n", pcrIndex,
                 code);
    return false;
  }
  uint16_t length = ReadBe16(buffers.Response, kTpm2PcrDigestSize);
  // The length comes from the TPM; capping it bounds the copy, and the capped value is what the
  // readings record.
  if (length > kSha256Size) length = kSha256Size;
  uint8_t* value = pcrIndex == 17 ? readings.Pcr17Value : readings.Pcr18Value;
  CopyBytes(value, buffers.Response + kTpm2PcrDigest, length);
  (pcrIndex == 17 ? readings.Pcr17Length : readings.Pcr18Length) = length;
  return true;
}

}  // namespace q64
