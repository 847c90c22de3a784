// The Check results record, its message tables, the status codes and the
// verdict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

namespace q64 {

// Every test reports only by OR-ing bits into these masks.
struct CheckResults {
  uint64_t Warnings;
  uint64_t Errors;
  uint64_t Errors2;
  uint64_t HeapMask;
  uint64_t Information;
};

struct MessageRow {
  uint64_t Bit;
  const char16_t* Message;
};

struct MessageTable {
  const MessageRow* Rows;
  size_t Count;
};

MessageTable ErrorsTable();
MessageTable Errors2Table();
MessageTable WarningsTable();
MessageTable InformationTable();

// Status codes returned by collectors and verifiers; 0 is success.
enum StatusCode : uint32_t {
  kStatusSuccess = 0,
  kStatusFailure = 1,
  kStatusNoMpService = 2,
  kStatusRlpInfo = 3,
  kStatusCpuMemory = 4,
  kStatusNoDmar = 5,
  kStatusAcmNotLoaded = 6,
  kStatusNoTcgProtocol = 7,
  kStatusTpmAccess = 8,
  kStatusTpmNotReady = 9,
  kStatusTpmTimeOut = 10,
  kStatusTpmExpect = 11,
  kStatusTpmNoData = 12,
  kStatusNoTpm = 13,
  kStatusTpmBadTag = 14,
  kStatusTpmResponseTooLarge = 15,
  kStatusNoMemory = 16,
  kStatusAcmFileOpen = 17,
  kStatusAcmFileRead = 18,
  kStatusKeyHashMemory = 19,
  kStatusModuleHashMemory = 20,
  kStatusNoFlashAcm = 21,
  kStatusNoRsdp = 22,
  kStatusLogFileOpen = 23,
  kStatusTpm2Startup = 24,
};

// The message of a status code; codes beyond the table get a generic text.
const char16_t* StatusMessage(uint32_t status);

// The statuses a run printed, in order, for the JSON report; the driver
// keeps one in the run records. Codes past the capacity are counted only.
inline constexpr uint32_t kStatusLogCapacity = 16;
struct StatusLog {
  uint32_t Codes[kStatusLogCapacity];
  uint32_t Count;  // may exceed the capacity
};

// Prints the status's message in red and, given a log, adds it there.
void PrintStatus(Platform& platform, uint32_t status, StatusLog* log = nullptr);
void PrintResultLists(Platform& platform, const CheckResults& results);
void PrintVerdict(Platform& platform, const CheckResults& results, bool qelDisabled);

// Whether either errors mask has a bit set: the verdict's failure.
bool AnyErrors(const CheckResults& results);

}  // namespace q64
