#include "heap/Heap.h"
#include "launchregs/LaunchRegisters.h"

namespace q64 {
namespace {

// Heap mask bits, one per row of the size cascade.
constexpr uint64_t kBiosDataZero = 0x1;
constexpr uint64_t kBiosDataShort = 0x2;
constexpr uint64_t kBiosDataEmpty = 0x4;
constexpr uint64_t kOsMleDataZero = 0x8;
constexpr uint64_t kOsMleDataShort = 0x10;
constexpr uint64_t kOsMleDataEmpty = 0x20;
constexpr uint64_t kOsMleDataTooLarge = 0x40;
constexpr uint64_t kOsSinitDataZero = 0x80;
constexpr uint64_t kOsSinitDataShort = 0x100;
constexpr uint64_t kOsSinitDataEmpty = 0x200;

// The heap region as QEL.HEAP.BASE and QEL.HEAP.SIZE give it. The sizes in
// the tables come from firmware and the OS loader and are not trusted: a
// table is located only when its size field and its whole extent lie inside
// the region, so nothing after a bad size is read. The region is the only
// bound: a real OsMleData is often larger than 64 KiB.
struct HeapRegion {
  uint64_t Base;
  uint64_t Size;  // never reaches past the end of the address space
};

// Locates the table at offset; false when it does not lie inside the
// region. A size field outside the region is not read (size and body stay
// 0); a size field inside it whose table runs past the region's end is
// recorded as read, with body 0.
bool LocateTable(Platform& platform, const HeapRegion& region, uint64_t offset, uint64_t& size,
                 uint64_t& body) {
  if (region.Size < kHeapTableSizeField || offset > region.Size - kHeapTableSizeField) {
    return false;
  }
  uint64_t sizeField = platform.PhysRead64(region.Base + offset);
  size = sizeField;
  if (sizeField > region.Size - offset) return false;
  body = region.Base + offset + kHeapTableSizeField;
  return true;
}

}  // namespace

void WalkHeap(Platform& platform, HeapTables& heap) {
  HeapRegion region{platform.PhysRead64(kQelPublicBase + kQelHeapBaseOffset), 0};
  if (region.Base == 0) return;
  region.Size = platform.PhysRead64(kQelPublicBase + kQelHeapSizeOffset);
  const uint64_t roomToTop = 0 - region.Base;  // addresses from Base to 2^64
  if (region.Size > roomToTop) region.Size = roomToTop;
  heap.RegionBase = region.Base;
  heap.RegionSize = region.Size;

  uint64_t offset = 0;
  if (!LocateTable(platform, region, offset, heap.BiosDataSize, heap.BiosDataBody)) return;
  // Before a launch the OS and SINIT tables do not exist yet.
  if ((platform.PhysRead8(kQelPublicBase + kQelStsOffset) & kSenterDoneSts) == 0) return;
  offset += heap.BiosDataSize;
  if (!LocateTable(platform, region, offset, heap.OsMleDataSize, heap.OsMleDataBody)) return;
  offset += heap.OsMleDataSize;
  if (!LocateTable(platform, region, offset, heap.OsSinitDataSize, heap.OsSinitDataBody)) return;
  offset += heap.OsSinitDataSize;
  LocateTable(platform, region, offset, heap.SinitMleDataSize, heap.SinitMleDataBody);
}

uint8_t CheckHeapTables(const HeapTables& heap, CheckResults& results) {
  constexpr uint8_t kOneTable = kHeapDepthBiosData;
  constexpr uint8_t kTwoTables = kOneTable | kHeapDepthOsMleData;
  constexpr uint8_t kThreeTables = kTwoTables | kHeapDepthOsSinitData;
  // One cascade: the first failing row sets its bit and gives the depth.
  auto fail = [&](uint64_t bit, uint8_t depth) {
    results.HeapMask |= bit;
    return depth;
  };
  // A table that runs past the heap region (size as read, body 0) gives
  // the row its size would have failed on with a smaller heap: BiosData and
  // OsSinitData their "no table" rows, OsMleData its "too large" row.
  if (heap.BiosDataSize == 0 || heap.BiosDataBody == 0) return fail(kBiosDataZero, 0);
  if (heap.BiosDataSize < kHeapTableSizeField) return fail(kBiosDataShort, 0);
  if (heap.BiosDataSize == kHeapTableSizeField) return fail(kBiosDataEmpty, 0);
  if (heap.OsMleDataSize == 0) return fail(kOsMleDataZero, kOneTable);
  if (heap.OsMleDataSize < kHeapTableSizeField) return fail(kOsMleDataShort, kOneTable);
  if (heap.OsMleDataSize == kHeapTableSizeField) return fail(kOsMleDataEmpty, kOneTable);
  if (heap.OsMleDataBody == 0) return fail(kOsMleDataTooLarge, kOneTable);
  if (heap.OsSinitDataSize == 0 || heap.OsSinitDataBody == 0) return fail(kOsSinitDataZero, kTwoTables);
  if (heap.OsSinitDataSize < kHeapTableSizeField) return fail(kOsSinitDataShort, kTwoTables);
  if (heap.OsSinitDataSize == kHeapTableSizeField) return fail(kOsSinitDataEmpty, kTwoTables);
  // SinitMleData's size is not judged, but a SinitMleData the walk could not
  // locate inside the heap is not shown.
  if (heap.SinitMleDataBody == 0) return kThreeTables;
  return kThreeTables | kHeapDepthSinitMleData;
}

}  // namespace q64
