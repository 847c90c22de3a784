// What the heap section keeps of the fields it prints: the run report is
// written from this record, so every value must be the one the console
// shows, and the record must say what the console left out.
#include <gtest/gtest.h>

#include <string>

#include "heap/Heap.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// Every heap here lies in 0x100000 to 0x102000. With sts 1 the walk goes on past BiosData; with 0
// it would stop there and the later tables could not be shown.
const std::string kQelAfterLaunch = "qel: {sts: 1, heap-base: 0x100000, heap-size: 0x2000}\n";
const std::string kBios3 = "  bios-data: {version: 3}\n";
const std::string kOsMle = "  os-mle-data: {body: {hex: 'A1 A2 A3'}}\n";
const std::string kOsSinitV4 = "  os-sinit-data: {version: 4}\n";

// Both halves come from one run, so a test can compare a recorded value with the text printed for
// it.
struct Shown {
  HeapShown record;
  std::string transcript;
};

// Walk, check and show, as the driver does, keeping the record.
Shown ShowKept(const std::string& heapYaml, bool tpm20 = false, const std::string& extra = "",
               uint64_t heapBase = 0x100000) {
  // The extra text lands between the qel and heap entries, so it must be a complete top-level
  // entry ending in a newline. The heap text is indented by two spaces because it goes under the
  // heap key.
  auto platform = test::MakePlatform(kQelAfterLaunch + extra + "heap:\n" + heapYaml);
  platform->LocateTextOutput();
  HeapTables heap{};
  WalkHeap(*platform, heap);
  CheckResults results{};
  Shown out{};
  // Whatever a previous run left is cleared.
  out.record.BiosData.Shown = true;
  out.record.OsMleData.Shown = true;
  // The depth returned by CheckHeapTables is a mask with one bit per usable table, from BiosData
  // as bit 0 to SinitMleData as bit 3. heapBase is passed apart from the walked tables, so a test
  // can pass 0 while the walk still finds them.
  ShowHeapSection(*platform, heap, CheckHeapTables(heap, results), heapBase, tpm20, nullptr,
                  &out.record);
  // The message after << is evaluated only when the check fails, so Faults()[0] is not reached on
  // an empty list.
  EXPECT_TRUE(platform->Faults().empty()) << platform->Faults()[0];
  // This holds for each run, including the one in which an allocation is made to fail.
  EXPECT_EQ(platform->OutstandingAllocations(), 0u);
  out.transcript = test::Transcript(*platform);
  return out;
}

TEST(HeapShown, WhichTablesTheSectionShowed) {
  struct Case {
    const char* name;
    std::string heap;
    uint64_t heapBase;
    bool bios, osMle, osSinit, sinitMle;
  };
  // The rows add one table at a time. The first has the tables of the third and differs only in
  // heapBase, so the base alone hides them. The last gives no sinit-mle-data entry and still
  // expects that table to be shown.
  const Case cases[] = {
      {"heap base 0: nothing shown", kBios3 + kOsMle, 0, false, false, false, false},
      {"BiosData only", kBios3, 0x100000, true, false, false, false},
      {"no SinitMleData", kBios3 + kOsMle, 0x100000, true, true, false, false},
      {"all four", kBios3 + kOsMle + kOsSinitV4, 0x100000, true, true, true, true},
  };
  for (const Case& c : cases) {
    Shown s = ShowKept(c.heap, false, "", c.heapBase);
    // SectionRan is expected even for heap base 0, which tells a section that ran and showed
    // nothing from one that did not run.
    EXPECT_TRUE(s.record.SectionRan) << c.name;
    EXPECT_EQ(s.record.BiosData.Shown, c.bios) << c.name;
    EXPECT_EQ(s.record.OsMleData.Shown, c.osMle) << c.name;
    EXPECT_EQ(s.record.OsSinitData.Shown, c.osSinit) << c.name;
    EXPECT_EQ(s.record.SinitMleData.Shown, c.sinitMle) << c.name;
    // Each table shown has its title on the console.
    EXPECT_EQ(s.transcript.find("OS To MLE Data\n") != std::string::npos, c.osMle) << c.name;
  }
}

TEST(HeapShown, BiosDataFieldsAreWholeValues) {
  Shown s = ShowKept(
      "  bios-data: {version: 4, bios-sinit-size: 0x1234, lcp-pd-base: 0x1122334455667788,\n"
      "    lcp-pd-size: 0x2000, logical-processors: 8, sinit-flags: 0x5, mle-flags: 0x3,\n"
      "    elements: [{type: 1, major: 2, minor: 3, revision: 4},\n"
      "               {type: 2, acms: [0xFFE00000, 0x1FFE80000]}]}\n");
  const HeapBiosDataShown& b = s.record.BiosData;
  ASSERT_TRUE(b.Formatted);
  EXPECT_TRUE(b.HasVersion);
  EXPECT_EQ(b.Version, 4u);
  EXPECT_EQ(b.BiosSinitSize, 0x1234u);
  // A 64-bit field with its high half set is shown and kept whole.
  EXPECT_EQ(b.LcpPdBase, 0x1122334455667788u);
  EXPECT_NE(s.transcript.find("LcpPdBase                                   = 0x1122334455667788\n"),
            std::string::npos);
  EXPECT_EQ(b.LcpPdSize, 0x2000u);
  EXPECT_EQ(b.NumberOfLogicalProcessors, 8u);
  EXPECT_EQ(b.SinitFlags, 5u);
  EXPECT_EQ(b.MleFlags, 3u);
  ASSERT_EQ(b.ExtElementsShown, 2u);
  const HeapExtElementShown& spec = b.ExtElements[0];
  EXPECT_EQ(spec.Kind, HeapExtKind::SpecVersion);
  EXPECT_EQ(spec.Type, 1u);
  // The size counts the element's own header: 4 bytes of type, 4 of size and three 2-byte version
  // numbers make 14, or 0xE.
  EXPECT_EQ(spec.Size, 0xEu);
  EXPECT_EQ(spec.Major, 2);
  EXPECT_EQ(spec.Minor, 3);
  EXPECT_EQ(spec.Revision, 4);
  const HeapExtElementShown& acm = b.ExtElements[1];
  EXPECT_EQ(acm.Kind, HeapExtKind::BiosAcm);
  EXPECT_EQ(acm.NumAcms, 2u);
  ASSERT_EQ(acm.AcmAddressesShown, 2u);
  EXPECT_EQ(acm.AcmAddresses[0], 0xFFE00000u);
  // This address needs 33 bits, so a record that kept only the low half would fail here.
  EXPECT_EQ(acm.AcmAddresses[1], 0x1FFE80000u);
}

TEST(HeapShown, ExtendedElementsAsTheWalkEndedThem) {
  // The expected values describe the last element shown, since that is where the walk stopped or
  // ran out of elements.
  struct Case {
    const char* name;
    std::string bios;
    uint32_t shown;  // elements the console shows
    HeapExtKind lastKind;
    uint64_t lastAddressesShown;
  };
  // A size field of 0x2000 equals the whole heap, so an element starting inside it must run past
  // the end. A size of 12 leaves 4 bytes after the 8-byte header, too few for the 6 bytes of
  // version numbers. In that row and the unknown type row a second element follows, and a count of
  // 1 proves the walk did not go on to it.
  const Case cases[] = {
      {"the walk ends at an element past the heap region",
       "{version: 4, terminator: false, elements: [{type: 2, acms: [0x1234], size-field: 0x2000}]}",
       1, HeapExtKind::HeaderOnly, 0},
      {"a spec version element too short for its fields",
       "{version: 4, elements: [{type: 1, size-field: 12}, {type: 2}]}", 1, HeapExtKind::HeaderOnly,
       0},
      {"an unknown type", "{version: 6, elements: [{type: 3, hex: 'AA BB'}, {type: 1}]}", 1,
       HeapExtKind::Unrecognized, 0},
      {"only the addresses inside the element",
       "{version: 4, terminator: false, elements: [{type: 2, acms: [0x1234], num-acms: 0xFFFFFFF0}]}",
       1, HeapExtKind::BiosAcm, 1},
      {"more addresses than the record keeps",
       "{version: 4, elements: [{type: 2, acms: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]}]}", 1,
       HeapExtKind::BiosAcm, 10},
      {"more elements than the record keeps",
       "{version: 4, elements: [{type: 1}, {type: 1}, {type: 1}, {type: 1}, {type: 1},"
       " {type: 1}, {type: 1}, {type: 1}, {type: 1}, {type: 2, acms: [7]}]}",
       10, HeapExtKind::BiosAcm, 1},
  };
  for (const Case& c : cases) {
    Shown s = ShowKept("  bios-data: " + c.bios + "\n");
    const HeapBiosDataShown& b = s.record.BiosData;
    ASSERT_EQ(b.ExtElementsShown, c.shown) << c.name;
    // Headers are counted in the console text, independently of the record, so the two counts
    // check each other. Advancing by one after a match keeps the search from finding the same
    // place again.
    size_t headers = 0;
    for (size_t at = 0; (at = s.transcript.find("HEAP_EXT_DATA_ELEMENT.Type", at)) != std::string::npos;
         ++at) {
      ++headers;
    }
    EXPECT_EQ(headers, c.shown) << c.name;
    if (c.shown > kHeapExtElementsKept) continue;  // the last one is not kept
    // The index cannot wrap because each row expects at least one element.
    const HeapExtElementShown& last = b.ExtElements[c.shown - 1];
    EXPECT_EQ(last.Kind, c.lastKind) << c.name;
    // This is the number of addresses printed, not the number kept: the row with ten expects 10
    // although the array holds only the first ones.
    EXPECT_EQ(last.AcmAddressesShown, c.lastAddressesShown) << c.name;
  }
  // The kept addresses are the first ones.
  Shown many = ShowKept(
      "  bios-data: {version: 4, elements: [{type: 2, acms: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]}]}\n");
  for (uint64_t i = 0; i < kHeapAcmAddressesKept; ++i) {
    EXPECT_EQ(many.record.BiosData.ExtElements[0].AcmAddresses[i], i + 1);
  }
  // The unknown element's dump: the body from 0x24 to the table's end.
  Shown unknown = ShowKept("  bios-data: {version: 6, elements: [{type: 3, hex: 'AA BB'}, {type: 1}]}\n");
  const HeapDumpShown& dump = unknown.record.BiosData.UnrecognizedDump;
  EXPECT_EQ(dump.Offset, 0x24u);
  // The dump covers more than the unknown element: 10 bytes for it, 14 for the type 1 element
  // behind it and 8 for the terminator make 32, or 0x20.
  EXPECT_EQ(dump.Length, 0x20u);
  EXPECT_TRUE(dump.Copied);
  ASSERT_EQ(dump.KeptLength, 0x20u);
  // The bytes are the type 3 header with size 0x0A, its two data bytes, and then 0x01, the first
  // byte of the next element's type.
  const uint8_t start[] = {0x03, 0, 0, 0, 0x0A, 0, 0, 0, 0xAA, 0xBB, 0x01};
  for (size_t i = 0; i < sizeof start; ++i) EXPECT_EQ(dump.Kept[i], start[i]) << i;
}

TEST(HeapShown, Dumps) {
  struct Case {
    const char* name;
    std::string heap;
    std::string extra;
    bool formatted;
    bool hasVersion;
    uint64_t length, kept;
    bool copied;
    uint8_t lastKept;
  };
  // 300 bytes are more than the record keeps. They are all the same value, so the last kept byte
  // is known whatever kHeapDumpKept is.
  std::string big = "  os-mle-data: {body: {hex: '";
  for (int i = 0; i < 300; ++i) big += "5A ";
  big += "'}}\n";
  // Dump lengths leave out the 8-byte size field: 0x10 gives 16 - 8 = 8, and 0x0B gives 11 - 8 =
  // 3. In the 3-byte body the 4-byte version reaches past the table but not past the heap, so
  // HasVersion stays true. When the copy gets no memory, the length is still recorded, with
  // nothing kept.
  const Case cases[] = {
      {"unknown BiosData version", "  bios-data: {raw: {hex: '10 00 00 00 00 00 00 00  07 00 00 00 01 02 03 04'}}\n",
       "", false, true, 8, 8, true, 0x04},
      // The version is read where the layout puts it, inside the heap.
      {"a dump as long as the size field says", "  bios-data: {raw: {hex: '0B 00 00 00 00 00 00 00  07 00 00'}}\n",
       "", false, true, 3, 3, true, 0x00},
      {"the copy of a dump kept in part", kBios3 + big, "", true, true, 300, kHeapDumpKept, true, 0x5A},
      {"no memory for the copy", "  bios-data: {raw: {hex: '10 00 00 00 00 00 00 00  07 00 00 00 01 02 03 04'}}\n",
       "pool: {fail-allocations: [1]}\n", false, true, 8, 0, false, 0},
  };
  for (const Case& c : cases) {
    Shown s = ShowKept(c.heap, false, c.extra);
    // The table under test is picked from the row's own text; only the 300-byte row has OsMleData.
    const bool osMle = c.heap.find("os-mle-data") != std::string::npos;
    const HeapTableShown& t = osMle ? s.record.OsMleData : s.record.BiosData;
    ASSERT_TRUE(t.Shown) << c.name;
    // These two look at BiosData in every row; in the OsMleData row it is the valid version 3
    // table in front.
    EXPECT_EQ(s.record.BiosData.Formatted, c.formatted) << c.name;
    EXPECT_EQ(s.record.BiosData.HasVersion, c.hasVersion) << c.name;
    EXPECT_FALSE(t.Formatted && osMle) << c.name;
    EXPECT_EQ(t.Dump.Length, c.length) << c.name;
    EXPECT_EQ(t.Dump.KeptLength, c.kept) << c.name;
    EXPECT_EQ(t.Dump.Copied, c.copied) << c.name;
    // Without the guard, a row that keeps nothing would index with 0 - 1, which wraps to a huge
    // value.
    if (c.kept > 0) EXPECT_EQ(t.Dump.Kept[c.kept - 1], c.lastKept) << c.name;
  }
  // OsMleData has no version read.
  Shown s = ShowKept(kBios3 + kOsMle);
  EXPECT_FALSE(s.record.OsMleData.HasVersion);
  EXPECT_EQ(s.record.OsMleData.Dump.KeptLength, 3u);
  EXPECT_EQ(s.record.OsMleData.Dump.Kept[2], 0xA3);
}

TEST(HeapShown, OsSinitDataEventLogPointer) {
  const std::string table =
      kBios3 + kOsMle +
      "  os-sinit-data: {version: 7, flags: 0xF1, pmr-high-base: 0x100001030, capabilities: 0x20,"
      " rsdt-pointer: 0x1054, ext-element: {type: 3, size: 16, addr: 0x1064},"
      " event-log: {descriptors: [{hash-alg: 0xB, address: 0x200000000,"
      " container-size: 0x10000, first-record: 0x10, next-record: 0x400},"
      " {hash-alg: 0x4, address: 0x300000, container-size: 0x8000,"
      " first-record: 0x20, next-record: 0x800}]%s}}\n";
  struct Case {
    const char* name;
    std::string count;
    bool tpm20;
    bool pointer;
    uint32_t descriptors;
  };
  // The profile text lists two descriptors in every row; only the TPM flag and the stated count
  // change. A count of 3, more than are listed, limits the output to descriptor 0, while a count
  // of 0 drops the pointer as well.
  const Case cases[] = {
      {"TPM 1.2: no pointer", "", false, false, 0},
      {"two descriptors", "", true, true, 2},
      {"count 3: descriptor 0 only", ", count: 3", true, true, 1},
      {"count 0: no pointer", ", count: 0", true, false, 0},
  };
  for (const Case& c : cases) {
    std::string heap = table;
    // The marker is replaced as plain text, not by printf. An empty count just removes it, and
    // each case works on its own copy so the marker is there for the next.
    heap.replace(heap.find("%s"), 2, c.count);
    Shown s = ShowKept(heap, c.tpm20);
    const HeapOsSinitDataShown& o = s.record.OsSinitData;
    ASSERT_TRUE(o.Formatted) << c.name;
    EXPECT_EQ(o.Version, 7u);
    EXPECT_EQ(o.Flags, 0xF1u);
    EXPECT_EQ(o.PmrHighBase, 0x100001030u);
    EXPECT_EQ(o.Capabilities, 0x20u);
    EXPECT_EQ(o.EfiRsdtPointer, 0x1054u);
    EXPECT_EQ(o.ExtElementType, 3u);
    EXPECT_EQ(o.ExtElementSize, 16u);
    EXPECT_EQ(o.ExtElementAddr, 0x1064u);
    EXPECT_EQ(o.EventLogPointerShown, c.pointer) << c.name;
    EXPECT_EQ(o.EventLogDescriptorsShown, c.descriptors) << c.name;
    if (c.descriptors == 0) continue;
    EXPECT_EQ(o.EventLogPointerType, 7u);
    EXPECT_EQ(o.EventLogDescriptors[0].HashAlgId, 0xB);
    EXPECT_EQ(o.EventLogDescriptors[0].PhysicalAddress, 0x200000000u);
    EXPECT_EQ(o.EventLogDescriptors[0].AllocatedEventContainerSize, 0x10000u);
    EXPECT_EQ(o.EventLogDescriptors[0].FirstRecordOffset, 0x10u);
    EXPECT_EQ(o.EventLogDescriptors[0].NextRecordOffset, 0x400u);
    // With count 3 only descriptor 0 was shown, so the second entry is checked only when two are
    // expected.
    if (c.descriptors == 2) {
      EXPECT_EQ(o.EventLogDescriptors[1].HashAlgId, 0x4);
      EXPECT_EQ(o.EventLogDescriptors[1].PhysicalAddress, 0x300000u);
      EXPECT_EQ(o.EventLogDescriptors[1].NextRecordOffset, 0x800u);
    }
  }
}

TEST(HeapShown, SinitMleDataDigestsAndTail) {
  const std::string before = kBios3 + kOsMle + kOsSinitV4;
  // scrtm-status is written from version 8 on, so the version 6 table has no such field and its
  // record must stay 0.
  auto table = [&](int version) {
    return before + "  sinit-mle-data: {version: " + std::to_string(version) +
           ", bios-acm-id: '01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14',"
           " edx-senter-flags: 0x18, mseg-valid: 0x10000001C, policy-control: 0x74,"
           " rlp-wakeup-addr: 0x78, sinit-mdrs: 0x80, mdr-table-offset: 0x84,"
           " dmar-table-size: 0x88, dmar-table-offset: 0x8C" +
           (version >= 8 ? ", scrtm-status: 0x90}\n" : "}\n");
  };
  // The three versions cover each form: 6 has the digests without the SCRTM status, 8 has both,
  // and 9 has the status without the digests.
  for (int version : {6, 8, 9}) {
    Shown s = ShowKept(table(version));
    const HeapSinitMleDataShown& m = s.record.SinitMleData;
    ASSERT_TRUE(m.Formatted) << version;
    // The version 9 profile text still supplies bios-acm-id and policy-control, so the checks
    // below prove that the version decides what is recorded.
    const bool longForm = version != 9;
    EXPECT_EQ(m.BiosAcmId.Copied, longForm) << version;
    EXPECT_EQ(m.SinitHash.Copied, longForm) << version;
    if (longForm) {
      EXPECT_EQ(m.BiosAcmId.Bytes[0], 0x01);
      EXPECT_EQ(m.BiosAcmId.Bytes[19], 0x14);
      EXPECT_EQ(m.MsegValid, 0x10000001Cu);
      EXPECT_EQ(m.EdxSenterFlags, 0x18u);
      EXPECT_EQ(m.PolicyControl, 0x74u);
    } else {
      EXPECT_EQ(m.PolicyControl, 0u);  // not shown, not read
    }
    EXPECT_EQ(m.RlpWakeupAddr, 0x78u);
    EXPECT_EQ(m.NumberOfSinitMdrs, 0x80u);
    EXPECT_EQ(m.SinitMdrTableOffset, 0x84u);
    EXPECT_EQ(m.SinitIoqDmarTableSize, 0x88u);
    EXPECT_EQ(m.SinitIoqDmarTableOffset, 0x8Cu);
    EXPECT_EQ(m.ProcessorScrtmStatus, version >= 8 ? 0x90u : 0u) << version;
  }
}

}  // namespace
}  // namespace q64
