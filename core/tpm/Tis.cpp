#include "tpm/Tis.h"

#include "tpm/TpmBytes.h"

namespace q64 {
namespace {

// TPM_TAG_RSP_COMMAND (TPM 1.2 Part 2, 6).
constexpr uint16_t kTagRspCommand = 0x00C4;

// Bounded busy wait: up to 750 reads of STS, no delay between them.
bool WaitForSts(Platform& platform, uint32_t mask, bool wantSet) {
  for (uint32_t i = 0; i < kTisStatusWaitReads; ++i) {
    bool set = (platform.PhysRead32(kTisSts) & mask) != 0;
    if (set == wantSet) return true;
  }
  return false;
}

}  // namespace

uint32_t TisReadBurstCount(Platform& platform, uint16_t* burstCount) {
  uint16_t count = 0;
  for (uint32_t i = 0; i < kTisStatusWaitReads && count == 0; ++i) {
    count = static_cast<uint16_t>(platform.PhysRead32(kTisSts) >> 8);
  }
  platform.StallMicroseconds(kTisBurstStallMicroseconds);
  *burstCount = count;
  return count == 0 ? kTisTimeOut : kTisOk;
}

uint32_t TisSend(Platform& platform, const uint8_t* block, uint32_t length) {
  platform.PhysWrite32(kTisSts, kTisStsCommandReady);
  uint32_t index = 0;
  while (index < length) {
    uint16_t burst = 0;
    if (TisReadBurstCount(platform, &burst) != kTisOk) return kTisTimeOut;
    for (; burst > 0 && index < length; --burst, ++index) {
      platform.PhysWrite8(kTisDataFifo, block[index]);
    }
  }
  // stsValid is not consulted: only Expect going low counts.
  if (!WaitForSts(platform, kTisStsExpect, false)) return kTisExpectHigh;
  platform.PhysWrite32(kTisSts, kTisStsGo);
  return kTisOk;
}

uint32_t TisReceive(Platform& platform, uint8_t* buffer, uint32_t capacity) {
  // Either bit will do; a TPM sets both once the response is ready.
  if (!WaitForSts(platform, kTisStsDataAvail | kTisStsValid, true)) return kTisNoData;
  uint16_t burst = 0;
  if (TisReadBurstCount(platform, &burst) != kTisOk) return kTisTimeOut;
  // The header always lands in the buffer, so it must at least hold it.
  if (capacity < kTisResponseHeader) return kTisTooLarge;
  for (uint32_t i = 0; i < kTisResponseHeader; ++i) buffer[i] = platform.PhysRead8(kTisDataFifo);
  if (ReadBe16(buffer, 0) != kTagRspCommand) return kTisBadTag;
  uint32_t size = ReadBe32(buffer, 2);
  if (size > capacity) return kTisTooLarge;
  for (uint32_t i = kTisResponseHeader; i < size; ++i) buffer[i] = platform.PhysRead8(kTisDataFifo);
  return kTisOk;
}

uint32_t TisExchange(Platform& platform, const uint8_t* block, uint32_t length, uint8_t* buffer,
                     uint32_t capacity) {
  uint32_t status = TisSend(platform, block, length);
  if (status != kTisOk) return status;
  for (uint32_t attempt = 0; attempt < kTisReceiveAttempts; ++attempt) {
    status = TisReceive(platform, buffer, capacity);
    if (status == kTisOk) break;
  }
  return status;
}

}  // namespace q64
