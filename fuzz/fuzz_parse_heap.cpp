// The heap walk, the size checks and the "Heap Structures" section, called
// directly: the fuzz bytes after the first are the whole heap, exactly as
// long as QEL.HEAP.SIZE says. First byte: bit 0, after a launch; bit 1, a
// TPM 2.0 platform (the section shows the TPM 2.0 event log pointer).
// Same input as the heap target.
#include <cstring>

#include "fuzz/MiniPlatform.h"
#include "heap/Heap.h"
#include "launchregs/LaunchRegisters.h"

namespace {

using namespace q64;

constexpr uint64_t kHeapBase = 0x7A000000;
constexpr size_t kMaxHeap = 0x10000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxHeap + 1) return -1;
  static uint8_t registers[0x1000];
  std::memset(registers, 0, sizeof registers);
  uint64_t heapSize = size - 1;
  registers[kQelStsOffset] = data[0] & 1 ? kSenterDoneSts : 0;
  std::memcpy(registers + kQelHeapBaseOffset, &kHeapBase, 8);
  std::memcpy(registers + kQelHeapSizeOffset, &heapSize, 8);

  fuzz::MiniPlatform& platform = fuzz::FreshPlatform();
  platform.Map(kQelPublicBase, registers, sizeof registers);
  platform.Map(kHeapBase, data + 1, heapSize);
  HeapTables heap{};
  CheckResults results{};
  WalkHeap(platform, heap);
  uint8_t depth = CheckHeapTables(heap, results);
  // What the walk promises its readers: a located table lies wholly inside
  // the heap.
  const uint64_t sizes[] = {heap.BiosDataSize, heap.OsMleDataSize, heap.OsSinitDataSize,
                            heap.SinitMleDataSize};
  const uint64_t bodies[] = {heap.BiosDataBody, heap.OsMleDataBody, heap.OsSinitDataBody,
                             heap.SinitMleDataBody};
  for (int i = 0; i < 4; ++i) {
    if (bodies[i] == 0) continue;
    uint64_t start = bodies[i] - kHeapTableSizeField - kHeapBase;
    if (start > heapSize || sizes[i] > heapSize - start) __builtin_trap();
  }
  // The record the JSON report is written from is filled as the section reads.
  HeapShown shown;
  ShowHeapSection(platform, heap, depth, kHeapBase, (data[0] & 2) != 0, nullptr, &shown);
  platform.CheckPoolEmpty("after the heap section");
  return 0;
}
