// The heap tables of real machines (A, B and G of the machine notes): what
// their firmware, OS loader and SINIT laid out must be walked, judged and
// shown as it is, and the OsSinitData extended elements found by type and
// size wherever the list places them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "heap/Heap.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// Little-endian bytes of a table, written as the hex of a bytes mapping.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& U(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::string Hex() const {
    std::string out;
    char byte[4];
    for (uint8_t x : b) {
      std::snprintf(byte, sizeof byte, "%02X ", x);
      out += byte;
    }
    return out;
  }
};

// OsSinitData of version 7 with the fixed fields, then the given elements
// and the end element, its size field counting the whole table.
std::string OsSinitV7(uint32_t flags, const std::vector<uint64_t>& fields64, uint32_t caps,
                      uint64_t rsdp, const Bytes& elements) {
  Bytes body;
  body.U(7, 4).U(flags, 4);
  for (uint64_t v : fields64) body.U(v, 8);
  body.U(caps, 4).U(rsdp, 8);
  body.b.insert(body.b.end(), elements.b.begin(), elements.b.end());
  body.U(0, 4).U(8, 4);
  Bytes table;
  table.U(body.b.size() + 8, 8);
  table.b.insert(table.b.end(), body.b.begin(), body.b.end());
  return "  os-sinit-data: {raw: {hex: '" + table.Hex() + "'}}\n";
}

// Machine A: one single-log element (type 8, 28 bytes).
std::string MachineAOsSinit() {
  Bytes e;
  e.U(8, 4).U(28, 4).U(0x76F30176, 8).U(0x2000, 4).U(0, 4).U(0, 4);
  return OsSinitV7(1, {0x801000, 0x37000, 0x1A960, 0, 0x5D400000, 0x100000000, 0x37E000000, 0, 0},
                   0x202, 0x83FE00, e);
}

// Machine B: one pointer element (type 7, 36 bytes) at body offset 0x5C.
std::string MachineBOsSinit() {
  Bytes e;
  e.U(7, 4).U(36, 4).U(1, 4);
  e.U(4, 2).U(0, 2).U(0x7B000000, 8).U(4096, 4).U(0, 4).U(0, 4);
  return OsSinitV7(1, {0x801000, 0x38000, 0x1B600, 0, 0x7A200000, 0x100000000, 0x3F80000000, 0, 0},
                   0x1, 0, e);
}

const std::string kBiosA =
    "  bios-data: {version: 6, logical-processors: 8, mle-flags: 0x2,\n"
    "    elements: [{type: 1, major: 2, minor: 1, revision: 0}, {type: 2, acms: [0xFFE42000]}]}\n";
const std::string kBiosB =
    "  bios-data: {version: 3, bios-sinit-size: 0x20000, logical-processors: 56}\n";
const std::string kBiosG = "  bios-data: {version: 3, bios-sinit-size: 0x40000}\n";
const std::string kOsMle15120 = "  os-mle-data: {body: {size: 0x15118}}\n";
const std::string kSinitMle = "  sinit-mle-data: {version: 8}\n";

std::string Qel(uint32_t sts, uint64_t base, uint64_t size) {
  char text[128];
  std::snprintf(text, sizeof text, "qel: {sts: %u, heap-base: 0x%llX, heap-size: 0x%llX}\n", sts,
                static_cast<unsigned long long>(base), static_cast<unsigned long long>(size));
  return text;
}

struct HeapRun {
  HeapTables heap{};
  uint8_t depth = 0;
  uint64_t mask = 0;
  HeapShown shown{};
  std::string text;
};

HeapRun WalkAndShow(const std::string& yaml, bool tpm20) {
  auto platform = test::MakePlatform(yaml);
  platform->LocateTextOutput();
  HeapRun r;
  WalkHeap(*platform, r.heap);
  CheckResults results{};
  r.depth = CheckHeapTables(r.heap, results);
  r.mask = results.HeapMask;
  ShowHeapSection(*platform, r.heap, r.depth, r.heap.RegionBase, tpm20, nullptr, &r.shown);
  EXPECT_TRUE(platform->Faults().empty()) << platform->Faults()[0];
  EXPECT_EQ(platform->OutstandingAllocations(), 0u);
  r.text = test::Transcript(*platform);
  return r;
}

std::string Line(const char* label, const char* value) {
  char text[128];
  std::snprintf(text, sizeof text, "%-44s= %s\n", label, value);
  return text;
}

TEST(HeapMachines, TablesAsTheMachinesLaidThemOut) {
  struct Case {
    const char* name;
    std::string yaml;
    bool tpm20;
    uint8_t depth;
    uint64_t mask;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::string launchedA = Qel(1, 0x76F20000, 0xE0000);
  const std::string launchedB = Qel(1, 0x7BF20000, 0xE0000);
  const std::string typeA8 =
      "HEAP_EVENT_LOG_ELEMENT.Type                              = 0x8\n"
      "  HEAP_EVENT_LOG.PhysicalAddress                         = 0x76F30176\n"
      "  HEAP_EVENT_LOG.AllocatedEventContainerSize             = 0x2000\n"
      "  HEAP_EVENT_LOG.FirstRecordOffset                       = 0x0\n"
      "  HEAP_EVENT_LOG.NextRecordOffset                        = 0x0\n";
  const std::string typeB7 =
      "Ext_Element.Type                            = 0x7\n"
      "Ext_Element.Size                            = 0x24\n"
      "HEAP_EVENT_LOG_POINTER_ELEMENT2.Type                     = 0x7\n"
      "HEAP_EVENT_LOG_POINTER_ELEMENT2.Count                    = 0x1\n"
      "  HEAP_EVENT_LOG_DESCR[0].HashAlgID                      = 0x4\n"
      "  HEAP_EVENT_LOG_DESCR[0].PhysicalAddress                = 0x7B000000\n"
      "  HEAP_EVENT_LOG_DESCR[0].AllocatedEventContainerSize    = 0x1000\n";
  const Case cases[] = {
      {"machine A after a launch",
       launchedA + "heap:\n" + kBiosA + kOsMle15120 + MachineAOsSinit() + kSinitMle, true, 15, 0,
       {Line("Size", "0x56"), Line("MleFlags", "0x2"),
        "        BiosAcm #0 address          = 0xFFE42000\n", "[[WHITE]]OS To SINIT Data\n",
        Line("PMR High Base", "0x100000000"), Line("PMR High Size", "0x37E000000"),
        Line("EFI RSDT Pointer", "0x83FE00"), Line("Ext_Element.Type", "0x8"),
        Line("Ext_Element.Size", "0x1C"), Line("Ext_Element.Addr", "0x76F30176"), typeA8,
        "[[WHITE]]SINIT to MLE Data\n"},
       {"HEAP_EVENT_LOG_POINTER_ELEMENT2"}},
      // Without a TPM 2.0 the event log element's lines are left out.
      {"machine A with a TPM 1.2",
       launchedA + "heap:\n" + kBiosA + kOsMle15120 + MachineAOsSinit() + kSinitMle, false, 15,
       0, {Line("Ext_Element.Addr", "0x76F30176")}, {"HEAP_EVENT_LOG"}},
      // The pointer element comes first: its Count is not an address.
      {"machine B after a launch",
       launchedB + "heap:\n" + kBiosB + kOsMle15120 + MachineBOsSinit() + kSinitMle, true, 15, 0,
       {Line("Size", "0x2C"), Line("BiosSinitSize", "0x20000"),
        Line("NumberOfLogicalProcessors", "0x38"), Line("PMR High Size", "0x3F80000000"), typeB7},
       {"ExtDataElements:", "Ext_Element.Addr", "HEAP_EVENT_LOG_DESCR[1]"}},
      {"machine G before a launch", Qel(0, 0x7BF20000, 0xE0000) + "heap:\n" + kBiosG, false, 1,
       0x8, {Line("BiosSinitSize", "0x40000")}, {"OS To MLE Data"}},
      // An OsMleData of 0x15120 bytes that the heap cannot hold is too large.
      {"machine A's OsMleData in a smaller heap",
       Qel(1, 0x76F20000, 0x15000) + "heap:\n" + kBiosA +
           "  os-mle-data: {raw: {hex: '20 51 01 00 00 00 00 00'}}\n",
       false, 1, 0x40,
       {Line("Size", "0x56")}, {"OS To MLE Data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeapRun r = WalkAndShow(c.yaml, c.tpm20);
    EXPECT_EQ(r.depth, c.depth);
    EXPECT_EQ(r.mask, c.mask);
    for (const std::string& line : c.present) {
      EXPECT_NE(r.text.find(line), std::string::npos) << line << "\n" << r.text;
    }
    for (const std::string& text : c.absent) {
      EXPECT_EQ(r.text.find(text), std::string::npos) << text;
    }
  }
}

TEST(HeapMachines, WhatTheRecordKeepsOfMachinesAAndB) {
  HeapRun a = WalkAndShow(Qel(1, 0x76F20000, 0xE0000) + "heap:\n" + kBiosA + kOsMle15120 +
                          MachineAOsSinit() + kSinitMle,
                      true);
  EXPECT_EQ(a.heap.OsMleDataSize, 0x15120u);
  EXPECT_EQ(a.heap.OsSinitDataBody, 0x76F3517Eu);
  EXPECT_EQ(a.heap.OsSinitDataSize, 0x88u);
  const HeapBiosDataShown& bios = a.shown.BiosData;
  ASSERT_EQ(bios.ExtElementsShown, 2u);
  EXPECT_EQ(bios.ExtElements[0].Kind, HeapExtKind::SpecVersion);
  EXPECT_EQ(bios.ExtElements[0].Major, 2);
  EXPECT_EQ(bios.ExtElements[0].Minor, 1);
  EXPECT_EQ(bios.ExtElements[1].AcmAddresses[0], 0xFFE42000u);
  const HeapOsSinitDataShown& os = a.shown.OsSinitData;
  EXPECT_EQ(os.PmrHighSize, 0x37E000000u);
  ASSERT_EQ(os.ExtElementsWalked, 1u);
  EXPECT_EQ(os.ExtElements[0].Offset, 0x5Cu);
  EXPECT_EQ(os.ExtElements[0].Type, 8u);
  EXPECT_EQ(os.ExtElements[0].Size, 28u);
  EXPECT_TRUE(os.ExtElementAddrShown);
  ASSERT_TRUE(os.EventLogShown);
  EXPECT_EQ(os.EventLog.PhysicalAddress, 0x76F30176u);
  EXPECT_EQ(os.EventLog.AllocatedEventContainerSize, 0x2000u);
  EXPECT_FALSE(os.EventLogPointerShown);

  HeapRun b = WalkAndShow(Qel(1, 0x7BF20000, 0xE0000) + "heap:\n" + kBiosB + kOsMle15120 +
                          MachineBOsSinit() + kSinitMle,
                      true);
  const HeapOsSinitDataShown& osB = b.shown.OsSinitData;
  EXPECT_FALSE(osB.ExtElementAddrShown);
  EXPECT_FALSE(osB.EventLogShown);
  ASSERT_TRUE(osB.EventLogPointerShown);
  EXPECT_EQ(osB.EventLogPointerCount, 1u);
  ASSERT_EQ(osB.EventLogDescriptorsShown, 1u);
  EXPECT_EQ(osB.EventLogDescriptors[0].HashAlgId, 4u);
  EXPECT_EQ(osB.EventLogDescriptors[0].PhysicalAddress, 0x7B000000u);
  EXPECT_EQ(osB.EventLogDescriptors[0].AllocatedEventContainerSize, 4096u);
}

// The element walk's guards: a header inside the table, a Size above 8
// (Type 0 ends the list), the whole element inside the table.
TEST(OsSinitElements, WalkedByTypeAndSize) {
  constexpr uint64_t kBody = 0x20000;
  struct Case {
    const char* name;
    Bytes elements;   // from body offset 0x5C
    uint64_t length;  // body bytes the walk may use
    std::vector<OsSinitElement> expected;
  };
  auto elems = [](std::initializer_list<std::pair<uint32_t, uint32_t>> list) {
    Bytes b;
    for (auto [type, size] : list) {
      b.U(type, 4).U(size, 4);
      for (uint32_t i = 8; i < size; ++i) b.U(0xEE, 1);
    }
    return b;
  };
  Bytes zeroSize;
  zeroSize.U(7, 4).U(0, 4);
  Bytes eight;
  eight.U(7, 4).U(8, 4);
  const Case cases[] = {
      {"the usual two elements", elems({{3, 16}, {7, 36}, {0, 8}}), 0x5C + 16 + 36 + 8,
       {{0x5C, 3, 16}, {0x6C, 7, 36}}},
      {"type 0 ends the list", elems({{0, 16}, {7, 36}}), 0x200, {}},
      {"a Size of 0 ends the list", zeroSize, 0x200, {}},
      {"a Size of 8 ends the list", eight, 0x200, {}},
      {"an element past the table's end is not taken", elems({{8, 28}, {7, 36}}),
       0x5C + 28 + 35, {{0x5C, 8, 28}}},
      {"a header cut by the table's end", elems({{8, 28}, {7, 36}}), 0x5C + 28 + 7,
       {{0x5C, 8, 28}}},
      {"a table that ends before the list", elems({{8, 28}}), 0x5C, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body;
    for (int i = 0; i < 0x5C; ++i) body.U(0, 1);
    body.b.insert(body.b.end(), c.elements.b.begin(), c.elements.b.end());
    for (int i = 0; i < 64; ++i) body.U(0xEE, 1);  // what follows the table
    auto platform = test::MakePlatform("format: 1\nmemory:\n  - {base: 0x20000, hex: '" +
                                       body.Hex() + "'}\n");
    OsSinitElement found[8];
    uint32_t n = WalkOsSinitElements(*platform, kBody, c.length, found, 8);
    ASSERT_EQ(n, c.expected.size());
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(found[i].Offset, c.expected[i].Offset) << i;
      EXPECT_EQ(found[i].Type, c.expected[i].Type) << i;
      EXPECT_EQ(found[i].Size, c.expected[i].Size) << i;
    }
    // Finding by type walks the same list.
    OsSinitElement pointer{};
    bool hasPointer = false;
    for (uint32_t i = 0; i < n; ++i) hasPointer |= found[i].Type == 7;
    EXPECT_EQ(FindOsSinitElement(*platform, kBody, c.length, 7, pointer), hasPointer);
    EXPECT_TRUE(platform->Faults().empty());
  }
}

// A pointer element's descriptors are read only inside the element; a
// single-log element needs its whole 28 bytes.
TEST(OsSinitElements, EventLogsInsideTheirElement) {
  constexpr uint64_t kBody = 0x20000;
  Bytes body;
  for (int i = 0; i < 0x5C; ++i) body.U(0, 1);
  body.U(7, 4).U(36, 4).U(2, 4);                                // count 2, room for one
  body.U(0xB, 2).U(0, 2).U(0x123456789, 8).U(0x800, 4).U(0x10, 4).U(0x40, 4);
  body.U(8, 4).U(27, 4).U(0x5000, 8).U(0x100, 4).U(0, 4).U(0, 3);  // one byte short
  body.U(0, 4).U(8, 4);
  auto platform =
      test::MakePlatform("format: 1\nmemory:\n  - {base: 0x20000, hex: '" + body.Hex() + "'}\n");
  OsSinitElement found[4];
  ASSERT_EQ(WalkOsSinitElements(*platform, kBody, body.b.size(), found, 4), 2u);
  OsSinitEventLog log{};
  ASSERT_TRUE(ReadOsSinitEventLog(*platform, kBody, found[0], 0, log));
  EXPECT_TRUE(log.HasHashAlg);
  EXPECT_EQ(log.HashAlgId, 0xB);
  EXPECT_EQ(log.PhysicalAddress, 0x123456789u);
  EXPECT_EQ(log.AllocatedEventContainerSize, 0x800u);
  EXPECT_EQ(log.FirstRecordOffset, 0x10u);
  EXPECT_EQ(log.NextRecordOffset, 0x40u);
  EXPECT_FALSE(ReadOsSinitEventLog(*platform, kBody, found[0], 1, log));
  EXPECT_FALSE(ReadOsSinitEventLog(*platform, kBody, found[1], 0, log));
}

}  // namespace
}  // namespace q64
