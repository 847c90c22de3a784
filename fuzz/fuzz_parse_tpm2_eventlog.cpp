// The TPM 2.0 event log walks after a launch, called directly: the fuzz
// input chooses the two log descriptors' hash algorithms and
// NextRecordOffset and fills both event containers; each descriptor's
// AllocatedEventContainerSize is the size of the memory that holds its
// container, so the walk is told the truth about where the logs end and
// must not read past them. Same input as the tpm2_eventlog target:
//
//   u8 count | u16 alg0 | u32 next0 | u16 size0 | u16 alg1 | u32 next1 |
//   container 0 (size0 bytes) | container 1 (the rest)
#include <cstring>

#include "fuzz/MiniPlatform.h"
#include "tpm/Tpm.h"

namespace {

using namespace q64;

constexpr uint64_t kOsSinitBody = 0x7A001008;
constexpr uint64_t kLogAddress[2] = {0x7B000000, 0x7B010000};
constexpr size_t kMaxContainer = 0x10000;

// OsSinitData body: version 7, the event log pointer element (type 7) at
// 108 with its count at 116 and two 24-byte HEAP_EVENT_LOG_DESCR from 120.
constexpr size_t kBodyLength = 120 + 2 * 24;
constexpr size_t kDescriptors = 120;

void Put(uint8_t* at, uint64_t value, unsigned width) { std::memcpy(at, &value, width); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * kMaxContainer + 32) return -1;
  fuzz::InputBytes input(data, size);
  uint8_t count = static_cast<uint8_t>(input.Take(1));
  uint16_t alg[2];
  uint32_t next[2];
  alg[0] = static_cast<uint16_t>(input.Take(2));
  next[0] = static_cast<uint32_t>(input.Take(4));
  size_t size0 = static_cast<size_t>(input.Take(2));
  alg[1] = static_cast<uint16_t>(input.Take(2));
  next[1] = static_cast<uint32_t>(input.Take(4));
  std::pair<const uint8_t*, size_t> log[2] = {input.TakeBytes(size0),
                                              input.TakeBytes(kMaxContainer)};

  static uint8_t body[kBodyLength];
  std::memset(body, 0, sizeof body);
  Put(body + 0, 7, 4);
  Put(body + 108, 7, 4);
  Put(body + 116, count, 4);
  fuzz::MiniPlatform& platform = fuzz::FreshPlatform();
  for (int i = 0; i < 2; ++i) {
    uint8_t* descriptor = body + kDescriptors + 24 * i;
    Put(descriptor + 0, alg[i], 2);
    Put(descriptor + 4, kLogAddress[i], 8);
    Put(descriptor + 12, log[i].second, 4);
    Put(descriptor + 20, next[i], 4);
    platform.Map(kLogAddress[i], log[i].first, log[i].second);
  }
  platform.Map(kOsSinitBody, body, sizeof body);
  ShowTpm2EventLogs(platform, kOsSinitBody, 8 + kBodyLength);
  platform.CheckPoolEmpty("after the event logs");
  return 0;
}
