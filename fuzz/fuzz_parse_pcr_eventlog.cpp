// The PCR event log walk after a TPM 1.2 launch, called directly: the fuzz
// bytes are the whole event container that OsSinitData names, and the memory
// holding it is exactly as long. Its allocated size is the number of bytes
// given (at least the 44-byte header), so the walk is told the truth about
// where the container ends and must not read past it. Same input as the
// pcr_eventlog target. fuzz/SeedCoverageTest.cpp holds that the seeds reach
// the walk.
#include <cstring>

#include "fuzz/MiniPlatform.h"
#include "measure/Pcr.h"

namespace {

using namespace q64;

constexpr uint64_t kOsSinitData = 0x7A001000;  // the table's size field
constexpr uint64_t kContainer = 0x7B000000;
constexpr size_t kHeader = 44;
constexpr size_t kAllocatedSize = 36;
constexpr size_t kMaxContainer = 0x10000;

// OsSinitData: version 6, one extended element, the event log pointer.
constexpr size_t kTableSize = 8 + 108;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxContainer) return -1;
  static uint8_t table[kTableSize];
  static uint8_t container[kMaxContainer];
  std::memset(table, 0, sizeof table);
  const uint64_t tableSize = kTableSize;
  // The element: type 5, 16 bytes (its header and the container's address).
  const uint32_t version = 6, elementType = 5, elementSize = 16;
  std::memcpy(table, &tableSize, 8);
  std::memcpy(table + 8 + 0, &version, 4);
  std::memcpy(table + 8 + 92, &elementType, 4);
  std::memcpy(table + 8 + 96, &elementSize, 4);
  std::memcpy(table + 8 + 100, &kContainer, 8);

  size_t length = size < kHeader ? kHeader : size;
  std::memset(container, 0, kHeader);
  if (size != 0) std::memcpy(container, data, size);
  const uint32_t allocated = static_cast<uint32_t>(length);
  std::memcpy(container + kAllocatedSize, &allocated, 4);

  fuzz::MiniPlatform& platform = fuzz::FreshPlatform();
  platform.Map(kOsSinitData, table, sizeof table);
  platform.Map(kContainer, container, length);
  // The heap region is the table alone: the walk reads OsSinitData's
  // fields only inside the region, so without one it stops at its first
  // check.
  HeapTables heap{};
  heap.RegionBase = kOsSinitData;
  heap.RegionSize = kTableSize;
  heap.OsSinitDataSize = kTableSize;
  heap.OsSinitDataBody = kOsSinitData + 8;
  ShowEventLog(platform, heap);
  platform.CheckPoolEmpty("after the event log");
  return 0;
}
