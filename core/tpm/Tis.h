// The TIS FIFO transport of locality 0 (TCG PC Client TPM Interface
// Specification, TPM 1.2): one complete TPM 1.2 command block in, the
// complete response out. It never touches ACCESS and never requests,
// seizes or relinquishes the locality.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace q64 {

inline constexpr uint64_t kTisBase = 0xFED40000;
inline constexpr uint64_t kTisAccess = kTisBase + 0x000;
inline constexpr uint64_t kTisSts = kTisBase + 0x018;
inline constexpr uint64_t kTisDataFifo = kTisBase + 0x024;
inline constexpr uint64_t kTisVid = kTisBase + 0xF00;
inline constexpr uint64_t kTisDid = kTisBase + 0xF02;
inline constexpr uint64_t kTisRid = kTisBase + 0xF04;

inline constexpr uint32_t kTisStsExpect = 0x08;
inline constexpr uint32_t kTisStsDataAvail = 0x10;
inline constexpr uint32_t kTisStsGo = 0x20;
inline constexpr uint32_t kTisStsCommandReady = 0x40;
inline constexpr uint32_t kTisStsValid = 0x80;

// Transport statuses; they share their numbers with the status codes.
inline constexpr uint32_t kTisOk = 0;
inline constexpr uint32_t kTisTimeOut = 10;
inline constexpr uint32_t kTisExpectHigh = 11;
inline constexpr uint32_t kTisNoData = 12;
inline constexpr uint32_t kTisBadTag = 14;
inline constexpr uint32_t kTisTooLarge = 15;

inline constexpr uint32_t kTisStatusWaitReads = 750;
inline constexpr uint32_t kTisBurstStallMicroseconds = 1000;
inline constexpr uint32_t kTisReceiveAttempts = 101;
inline constexpr uint32_t kTisResponseCapacity = 256;
inline constexpr uint32_t kTisResponseHeader = 10;

uint32_t TisReadBurstCount(Platform& platform, uint16_t* burstCount);
uint32_t TisSend(Platform& platform, const uint8_t* block, uint32_t length);
uint32_t TisReceive(Platform& platform, uint8_t* buffer, uint32_t capacity);
uint32_t TisExchange(Platform& platform, const uint8_t* block, uint32_t length, uint8_t* buffer,
                     uint32_t capacity);

}  // namespace q64
