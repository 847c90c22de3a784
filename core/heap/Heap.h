// The QEL heap: the walk that locates its four tables, the size checks that
// give the heap depth, and the "Heap Structures" section.
#pragma once

#include <cstdint>

#include "report/Results.h"
#include "platform/Platform.h"

namespace q64 {

// Every heap table starts with a 64-bit size that counts the whole table,
// the size field included; its body follows.
inline constexpr uint64_t kHeapTableSizeField = 8;

// Where the walk found the four tables. A size is the table's size field as
// read; a body is the physical address of the table's first field. Both are
// 0 for a table that was not located: no heap base, no launch yet (the OS
// and SINIT tables), or a table whose size field or whole extent does not lie
// inside the heap region [QEL.HEAP.BASE, QEL.HEAP.BASE + QEL.HEAP.SIZE).
// A located table lies wholly inside the heap, so reads of body offsets
// below size - 8 stay inside it. RegionBase and RegionSize are the heap
// region the walk used (both 0 without a heap base): fields that a table's
// layout places beyond its size field are still read when they lie inside
// the region.
struct HeapTables {
  uint64_t BiosDataSize;
  uint64_t BiosDataBody;
  uint64_t OsMleDataSize;
  uint64_t OsMleDataBody;
  uint64_t OsSinitDataSize;
  uint64_t OsSinitDataBody;
  uint64_t SinitMleDataSize;
  uint64_t SinitMleDataBody;
  uint64_t RegionBase;
  uint64_t RegionSize;  // never reaches past the end of the address space
};

// How far the fields of the table whose body is at body may reach, counted
// like a size field (from the table's start, its 8-byte size field
// included): to the end of the heap region. A table's layout places its
// fields at fixed body offsets whatever its size field says, so readers of
// those fields bound them by this; the size field itself bounds only the
// walk to the next table and the dumps of a table's body. 0 for a table
// that was not located.
inline uint64_t HeapTableReach(const HeapTables& heap, uint64_t body) {
  if (body == 0 || body < heap.RegionBase + kHeapTableSizeField) return 0;
  uint64_t offset = body - heap.RegionBase;  // from the region's start to the body
  if (offset > heap.RegionSize) return 0;
  return heap.RegionSize - offset + kHeapTableSizeField;
}

// Heap depth: one bit per table the heap section may format.
inline constexpr uint8_t kHeapDepthBiosData = 0x1;
inline constexpr uint8_t kHeapDepthOsMleData = 0x2;
inline constexpr uint8_t kHeapDepthOsSinitData = 0x4;
inline constexpr uint8_t kHeapDepthSinitMleData = 0x8;

// Locates the tables from the live QEL.HEAP.BASE and QEL.HEAP.SIZE; the OS
// and SINIT tables only after a launch. Cannot fail.
void WalkHeap(Platform& platform, HeapTables& heap);

// Judges the table sizes, sets heap mask bits and returns the heap depth.
uint8_t CheckHeapTables(const HeapTables& heap, CheckResults& results);

// The "Heap Structures" section: nothing when heapBase is 0 or the depth
// has no BiosData.
void ShowHeapSection(Platform& platform, const HeapTables& heap, uint8_t heapDepth,
                     uint64_t heapBase, bool tpm20);

}  // namespace q64
