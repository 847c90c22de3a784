#include <gtest/gtest.h>

#include <string>

#include "heap/Heap.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

constexpr uint64_t kBase = 0x100000;

// A QEL public space with the heap at kBase; sts 1 is after a launch.
std::string Qel(uint64_t sts, uint64_t heapSize = 0x1000) {
  // The default size puts the end of the heap at 0x101000, the limit that the sizes in the rows
  // below are worked out from.
  return "qel:\n  sts: " + std::to_string(sts) + "\n  heap-base: " + std::to_string(kBase) +
         "\n  heap-size: " + std::to_string(heapSize) + "\n";
}

HeapTables Walk(const std::string& yaml, sim::SimPlatform** keep = nullptr) {
  auto platform = test::MakePlatform(yaml);
  HeapTables heap{};
  WalkHeap(*platform, heap);
  EXPECT_TRUE(platform->Faults().empty()) << platform->Faults()[0];
  EXPECT_TRUE(platform->Writes().empty());
  return heap;
}

// Raw tables: a size field and filler bytes.
std::string RawTable(const char* key, uint64_t sizeField, uint64_t length) {
  char hex[17 * 3 + 1];
  std::string bytes;
  // The size is written lowest byte first, so 0x1001 starts with 01 10 and goes on with zeros.
  for (int i = 0; i < 8; ++i) {
    snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned>((sizeField >> (8 * i)) & 0xFF));
    bytes += hex;
  }
  // length is the number of bytes laid down, sizeField what the table claims. They may differ, as
  // in a claim of 0x1001 with 0x10 bytes behind it; rows that put another table after this one
  // give the same number for both.
  return std::string("  ") + key + ":\n    raw: {hex: '" + bytes + "', size: " +
         std::to_string(length) + ", fill: 0xEE}\n";
}

TEST(WalkHeap, NoHeapBaseReadsNothing) {
  // No memory at all behind the heap: any read would be a fault.
  HeapTables heap = Walk("qel: {sts: 1, heap-size: 0x1000}\n");
  EXPECT_EQ(heap.BiosDataSize | heap.BiosDataBody | heap.OsMleDataBody, 0u);
}

TEST(WalkHeap, BeforeALaunchOnlyBiosData) {
  // OsMleData is present and well formed in memory, so it is sts 0 alone that keeps the walk from
  // it.
  HeapTables heap = Walk(Qel(0) + "heap:\n" + RawTable("bios-data", 0x40, 0x40) +
                         RawTable("os-mle-data", 0x20, 0x20));
  EXPECT_EQ(heap.BiosDataSize, 0x40u);
  EXPECT_EQ(heap.BiosDataBody, kBase + 8);
  EXPECT_EQ(heap.OsMleDataSize | heap.OsMleDataBody | heap.OsSinitDataBody |
                heap.SinitMleDataBody,
            0u);
}

TEST(WalkHeap, AfterALaunchAllFourBackToBack) {
  HeapTables heap = Walk(Qel(1) + "heap:\n" + RawTable("bios-data", 0x40, 0x40) +
                         RawTable("os-mle-data", 0x20, 0x20) +
                         RawTable("os-sinit-data", 0x80, 0x80) +
                         RawTable("sinit-mle-data", 0x100, 0x100));
  EXPECT_EQ(heap.BiosDataSize, 0x40u);
  EXPECT_EQ(heap.OsMleDataSize, 0x20u);
  // A size includes its own 8-byte field. BiosData fills 0x0 to 0x3F, so OsMleData starts at 0x40
  // and its body at 0x48. Adding 0x20 and then 0x80 gives starts of 0x60 and 0xE0, and bodies at
  // 0x68 and 0xE8.
  EXPECT_EQ(heap.OsMleDataBody, kBase + 0x48);
  EXPECT_EQ(heap.OsSinitDataSize, 0x80u);
  EXPECT_EQ(heap.OsSinitDataBody, kBase + 0x68);
  EXPECT_EQ(heap.SinitMleDataSize, 0x100u);
  EXPECT_EQ(heap.SinitMleDataBody, kBase + 0xE8);
}

// Sizes from firmware are not trusted: a table is located only when it lies
// inside [HEAP.BASE, HEAP.BASE + HEAP.SIZE), and nothing after it is read.
TEST(WalkHeap, TablesOutsideTheHeapAreNotLocated) {
  struct Case {
    const char* name;
    std::string yaml;
    int located;  // how many tables, from BiosData on
    uint64_t pastSize;  // the size the first table not located keeps: its
                        // size field as read when that lies inside the heap
  };
  const Case cases[] = {
      {"bios data larger than the heap", Qel(1) + "heap:\n" + RawTable("bios-data", 0x1001, 0x10),
       0, 0x1001},
      {"bios data exactly the heap", Qel(1) + "heap:\n" + RawTable("bios-data", 0x1000, 0x10), 1, 0},
      {"bios data size all ones", Qel(1) + "heap:\n" + RawTable("bios-data", ~0ull, 0x10), 0, ~0ull},
      {"heap too small for a size field", Qel(1, 7) + "heap:\n  after: {hex: '07'}\n", 0, 0},
      {"os mle data runs past the end",
       Qel(1) + "heap:\n" + RawTable("bios-data", 0x40, 0x40) +
           RawTable("os-mle-data", 0x1000 - 0x3F, 0x10),
       1, 0x1000 - 0x3F},
      {"os mle data size field cut by the end",
       Qel(1) + "heap:\n" + RawTable("bios-data", 0x1000 - 4, 0x10), 1, 0},
      {"os sinit data wraps the address space",
       Qel(1) + "heap:\n" + RawTable("bios-data", 0x40, 0x40) + RawTable("os-mle-data", 0x20, 0x20) +
           RawTable("os-sinit-data", ~0ull - 0x30, 0x10),
       2, ~0ull - 0x30},
      {"sinit mle data starts at the end",
       Qel(1) + "heap:\n" + RawTable("bios-data", 0x40, 0x40) + RawTable("os-mle-data", 0x20, 0x20) +
           RawTable("os-sinit-data", 0x1000 - 0x60, 0x10),
       3, 0},
      {"sinit mle data ends at the end",
       Qel(1) + "heap:\n" + RawTable("bios-data", 0x40, 0x40) + RawTable("os-mle-data", 0x20, 0x20) +
           RawTable("os-sinit-data", 0x80, 0x80) + RawTable("sinit-mle-data", 0x1000 - 0xE0, 0x10),
       4, 0},
      {"sinit mle data one byte past the end",
       Qel(1) + "heap:\n" + RawTable("bios-data", 0x40, 0x40) + RawTable("os-mle-data", 0x20, 0x20) +
           RawTable("os-sinit-data", 0x80, 0x80) + RawTable("sinit-mle-data", 0x1000 - 0xDF, 0x10),
       3, 0x1000 - 0xDF},
      // A HEAP.SIZE reaching past the end of the address space is cut there.
      {"heap size past 2^64",
       "qel: {sts: 1, heap-base: 0xFFFFFFFFFFFFF000, heap-size: 0xFFFFFFFFFFFFFFFF}\n"
       "memory:\n  - {base: 0xFFFFFFFFFFFFF000, hex: '00 20 00 00 00 00 00 00', size: 0x1000}\n",
       0, 0x2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeapTables heap = Walk(c.yaml);
    const uint64_t bodies[] = {heap.BiosDataBody, heap.OsMleDataBody, heap.OsSinitDataBody,
                               heap.SinitMleDataBody};
    const uint64_t sizes[] = {heap.BiosDataSize, heap.OsMleDataSize, heap.OsSinitDataSize,
                              heap.SinitMleDataSize};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(bodies[i] != 0, i < c.located) << "table " << i;
      if (i >= c.located) {
        EXPECT_EQ(sizes[i], i == c.located ? c.pastSize : 0u) << "table " << i;
      }
    }
  }
}

// past names the table whose size field lies inside the heap but whose
// extent runs past it (size as read, body 0): 'B', 'M' or 'S'.
TEST(CheckHeapTables, Cascade) {
  struct Case {
    const char* name;
    uint64_t bios, osMle, osSinit, sinitMle;
    bool sinitMleLocated;
    char past;
    uint64_t mask;
    uint8_t depth;
  };
  const Case cases[] = {
      {"no heap", 0, 0, 0, 0, false, 0, 0x1, 0},
      {"bios 4", 4, 0x100, 0x100, 0x100, true, 0, 0x2, 0},
      {"bios 8", 8, 0x100, 0x100, 0x100, true, 0, 0x4, 0},
      {"before a launch", 0x40, 0, 0, 0, false, 0, 0x8, 1},
      {"os mle 7", 0x40, 7, 0x100, 0x100, true, 0, 0x10, 1},
      {"os mle 8", 0x40, 8, 0x100, 0x100, true, 0, 0x20, 1},
      {"os mle 0x10000", 0x40, 0x10000, 0x100, 0x100, true, 0, 0, 15},
      // Inside the heap a real OsMleData is larger than 64 KiB (machines A
      // and B); only a table that runs past the heap is too large.
      {"os mle 0x10001", 0x40, 0x10001, 0x100, 0x100, true, 0, 0, 15},
      {"machine A os mle 0x15120", 0x56, 0x15120, 0x88, 0x100, true, 0, 0, 15},
      {"os mle past the heap", 0x40, 0x10001, 0, 0, false, 'M', 0x40, 1},
      {"small os mle past the heap", 0x40, 0x100, 0, 0, false, 'M', 0x40, 1},
      {"bios past the heap", 0x1001, 0, 0, 0, false, 'B', 0x1, 0},
      {"os sinit past the heap", 0x40, 0x20, 0x2000, 0, false, 'S', 0x80, 3},
      {"os sinit 0", 0x40, 0x20, 0, 0, false, 0, 0x80, 3},
      {"os sinit 4", 0x40, 0x20, 4, 0x100, true, 0, 0x100, 3},
      {"os sinit 8", 0x40, 0x20, 8, 0x100, true, 0, 0x200, 3},
      {"all good", 0x40, 0x20, 0x100, 0x100, true, 0, 0, 15},
      {"sinit mle 0 inside the heap", 0x40, 0x20, 0x100, 0, true, 0, 0, 15},
      {"sinit mle outside the heap", 0x40, 0x20, 0x100, 0, false, 0, 0, 7},
  };
  for (const Case& c : cases) {
    HeapTables heap{};
    heap.BiosDataSize = c.bios;
    heap.OsMleDataSize = c.osMle;
    heap.OsSinitDataSize = c.osSinit;
    heap.SinitMleDataSize = c.sinitMle;
    // The walk locates a table (body nonzero) up to the one that runs past
    // the heap; a table it never reached has size 0.
    heap.BiosDataBody = c.past == 'B' ? 0 : 0x1008;
    heap.OsMleDataBody = c.past == 'B' || c.past == 'M' || c.osMle == 0 ? 0 : 0x2008;
    heap.OsSinitDataBody = c.past == 'S' || heap.OsMleDataBody == 0 || c.osSinit == 0 ? 0 : 0x3008;
    heap.SinitMleDataBody = c.sinitMleLocated ? 0x4008 : 0;
    CheckResults results{};
    results.HeapMask = 0x8000;
    EXPECT_EQ(CheckHeapTables(heap, results), c.depth) << c.name;
    EXPECT_EQ(results.HeapMask, c.mask | 0x8000) << c.name;
    EXPECT_EQ(results.Errors | results.Errors2 | results.Warnings, 0u) << c.name;
  }
}

}  // namespace
}  // namespace q64
