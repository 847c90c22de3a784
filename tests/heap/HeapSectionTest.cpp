#include <gtest/gtest.h>

#include <string>

#include "heap/Heap.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// The base is repeated as a literal in the ShowHeapSection calls, so both must change together.
// The size matters to the element cases below: a size field of 0x400 stays inside this heap, while
// one of 0x2000 runs past its end.
const std::string kQelAfterLaunch = "qel: {sts: 1, heap-base: 0x100000, heap-size: 0x2000}\n";

// Walk, check and show, as the driver does.
std::string Show(const std::string& heapYaml, bool tpm20 = false) {
  // The caller's text lands under "heap:", so each table in it must be indented by two spaces.
  auto platform = test::MakePlatform(kQelAfterLaunch + "heap:\n" + heapYaml);
  platform->LocateTextOutput();
  HeapTables heap{};
  WalkHeap(*platform, heap);
  CheckResults results{};
  uint8_t depth = CheckHeapTables(heap, results);
  ShowHeapSection(*platform, heap, depth, 0x100000, tpm20);
  // The streamed Faults()[0] is evaluated only when the expectation fails, that is, when the list
  // has an entry, so indexing it is valid.
  EXPECT_TRUE(platform->Faults().empty()) << platform->Faults()[0];
  // Checked while heap is still in scope: whatever the three calls allocate must already be freed
  // when ShowHeapSection returns, not later by a destructor.
  EXPECT_EQ(platform->OutstandingAllocations(), 0u);
  return test::Transcript(*platform);
}

// The [[...]] marks stand for colour changes in the transcript. The banner is white and the
// section drops back to light gray before the first table title.
const std::string kHeader =
    "\n[[WHITE]]********************************************\n"
    "*              Heap Structures             *\n"
    "********************************************\n"
    "[[LIGHTGRAY]]";
// Ends while still white on purpose of the comparison: a formatted table switches to light gray
// before its Size line, whereas a dumped BiosData switches only after the dump, so each
// expectation adds the mark where it belongs.
const std::string kBiosTitle = "[[WHITE]]BIOS Data\n---------\n";
const std::string kOsMle = "  os-mle-data: {body: {hex: 'A1 A2 A3'}}\n";
const std::string kOsSinitV4 = "  os-sinit-data: {version: 4}\n";

// Three ways to print nothing at all, banner included: a zero heap base even with depth 15, a
// depth of 0, and a depth of 2, which is nonzero but has bit 0 clear. The depth is therefore not a
// plain count where any nonzero value shows BiosData.
TEST(ShowHeapSection, NothingWithoutBaseOrBiosData) {
  auto platform = test::MakePlatform();
  HeapTables heap{};
  ShowHeapSection(*platform, heap, 15, 0, false);
  ShowHeapSection(*platform, heap, 0, 0x100000, false);
  ShowHeapSection(*platform, heap, 2, 0x100000, false);
  EXPECT_EQ(test::Transcript(*platform), "");
  EXPECT_TRUE(platform->Faults().empty());
}

TEST(ShowHeapSection, BiosDataVersion3BeforeALaunch) {
  auto platform = test::MakePlatform(
      "qel: {heap-base: 0x100000, heap-size: 0x1000}\n"
      "heap:\n"
      "  bios-data: {version: 3, bios-sinit-size: 0x1234, lcp-pd-base: 0x1122334455667788,\n"
      "    lcp-pd-size: 0x2000, logical-processors: 8, sinit-flags: 0x5, mle-flags: 0x3}\n"
      "  os-mle-data: {body: {hex: 'A1'}}\n");
  platform->LocateTextOutput();
  HeapTables heap{};
  WalkHeap(*platform, heap);
  CheckResults results{};
  uint8_t depth = CheckHeapTables(heap, results);
  EXPECT_EQ(depth, 1);
  ShowHeapSection(*platform, heap, depth, 0x100000, false);
  EXPECT_EQ(test::Transcript(*platform),
            kHeader + kBiosTitle +
                "[[LIGHTGRAY]]Size                                        = 0x2C\n"
                "Version                                     = 0x3\n"
                "BiosSinitSize                               = 0x1234\n"
                "LcpPdBase                                   = 0x1122334455667788\n"
                "LcpPdSize                                   = 0x2000\n"
                "NumberOfLogicalProcessors                   = 0x8\n"
                "SinitFlags                                  = 0x5\n"
                "MleFlags                                    = 0x3\n"
                " [0] QEL/VQ-M/IO-Q ACPI PPI specification   = 1\n"
                "\n");
}

TEST(ShowHeapSection, BiosDataExtendedElements) {
  const std::string fields =
      "Size                                        = 0x%s\n"
      "Version                                     = 0x4\n";
  struct Case {
    const char* name;
    std::string bios;
    std::string expected;  // after " [0] ..." line up to the end of BiosData
  };
  const std::string spec =
      "    HEAP_EXT_DATA_ELEMENT.Type      = 1\n"
      "    HEAP_EXT_DATA_ELEMENT.Size      = E\n"
      "    BIOS spec version element:\n"
      "        Major                       = 2\n"
      "        Minor                       = 3\n"
      "        Revision                    = 4\n";
  const Case cases[] = {
      {"spec version then two ACMs",
       "{version: 4, elements: [{type: 1, major: 2, minor: 3, revision: 4},"
       " {type: 2, acms: [0xFFE00000, 0x1FFE80000]}]}",
       "ExtDataElements:\n" + spec +
           "    HEAP_EXT_DATA_ELEMENT.Type      = 2\n"
           "    HEAP_EXT_DATA_ELEMENT.Size      = 1C\n"
           "    BIOS ACM element:\n"
           "        NumAcms                     = 0x2\n"
           "        BiosAcm #0 address          = 0xFFE00000\n"
           "        BiosAcm #1 address          = 0x1FFE80000\n"
           "\n"},
      {"no ACM addresses", "{version: 5, elements: [{type: 2}]}",
       "ExtDataElements:\n"
       "    HEAP_EXT_DATA_ELEMENT.Type      = 2\n"
       "    HEAP_EXT_DATA_ELEMENT.Size      = C\n"
       "    BIOS ACM element:\n"
       "        NumAcms                     = 0x0\n"
       "\n"},
      {"unknown type ends the walk with a dump",
       "{version: 6, elements: [{type: 3, hex: 'AA BB'}, {type: 1}]}",
       "ExtDataElements:\n"
       "    HEAP_EXT_DATA_ELEMENT.Type      = 3\n"
       "    HEAP_EXT_DATA_ELEMENT.Size      = A\n"
       "Unrecognized Extended BIOS Element type. BiosData binary dump:\n"
       "03 00 00 00 0A 00 00 00  AA BB 01 00 00 00 0E 00  \n"
       "00 00 00 00 00 00 00 00  00 00 00 00 08 00 00 00 \n"
       "\n"},
      {"an element of Size 8 ends the walk", "{version: 4, elements: [{type: 1, size-field: 8}, {type: 1}]}",
       "ExtDataElements:\n\n"},
      {"an element shorter than its header ends the walk",
       "{version: 4, elements: [{type: 1, size-field: 7}, {type: 1}]}", "ExtDataElements:\n\n"},
      // Garbage counts never read past the element or the table.
      {"more ACMs claimed than the element holds",
       "{version: 4, terminator: false, elements: [{type: 2, acms: [0x1234], num-acms: 0xFFFFFFF0}]}",
       "ExtDataElements:\n"
       "    HEAP_EXT_DATA_ELEMENT.Type      = 2\n"
       "    HEAP_EXT_DATA_ELEMENT.Size      = 14\n"
       "    BIOS ACM element:\n"
       "        NumAcms                     = 0xFFFFFFF0\n"
       "        BiosAcm #0 address          = 0x1234\n"
       "\n"},
      // The element walk is bounded by the heap region, not by the
      // BiosData size, which the element list does not consult.
      {"an element running past the table but inside the heap",
       "{version: 4, terminator: false, elements: [{type: 2, acms: [0x1234], size-field: 0x400}]}",
       "ExtDataElements:\n"
       "    HEAP_EXT_DATA_ELEMENT.Type      = 2\n"
       "    HEAP_EXT_DATA_ELEMENT.Size      = 400\n"
       "    BIOS ACM element:\n"
       "        NumAcms                     = 0x1\n"
       "        BiosAcm #0 address          = 0x1234\n"
       "\n"},
      {"an element running past the heap region",
       "{version: 4, terminator: false, elements: [{type: 2, acms: [0x1234], size-field: 0x2000}]}",
       "ExtDataElements:\n"
       "    HEAP_EXT_DATA_ELEMENT.Type      = 2\n"
       "    HEAP_EXT_DATA_ELEMENT.Size      = 2000\n"
       "\n"},
      {"an element after the table's size field is still walked",
       "{version: 4, size-field: 0x2C, elements: [{type: 1, major: 2, minor: 3, revision: 4}]}",
       "ExtDataElements:\n" + spec + "\n"},
      {"an unknown element in a table whose size ends before the elements: an empty dump",
       "{version: 4, size-field: 0x24, elements: [{type: 3, hex: 'AA BB'}]}",
       "ExtDataElements:\n"
       "    HEAP_EXT_DATA_ELEMENT.Type      = 3\n"
       "    HEAP_EXT_DATA_ELEMENT.Size      = A\n"
       "Unrecognized Extended BIOS Element type. BiosData binary dump:\n"
       "\n"
       "\n"},
      {"a spec version element too short for its fields",
       "{version: 4, elements: [{type: 1, size-field: 12}, {type: 2}]}",
       "ExtDataElements:\n"
       "    HEAP_EXT_DATA_ELEMENT.Type      = 1\n"
       "    HEAP_EXT_DATA_ELEMENT.Size      = C\n"
       "\n"},
      {"no terminator: the table's end ends the walk",
       "{version: 4, terminator: false, elements: [{type: 1, major: 2, minor: 3, revision: 4}]}",
       "ExtDataElements:\n" + spec + "\n"},
  };
  for (const Case& c : cases) {
    std::string text = Show("  bios-data: " + c.bios + "\n");
    size_t at = text.find(" [0] QEL/VQ-M/IO-Q ACPI PPI specification   = 0\n");
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(text.substr(at + 48), c.expected) << c.name;
  }
}

// Version 7 is not formatted here, unlike 3 to 6 above. The dump covers the body, 0x10 - 8 = 8
// bytes from the version on, and light gray returns only after it.
TEST(ShowHeapSection, UnformattedBiosDataStaysInTheTitleColour) {
  EXPECT_EQ(Show("  bios-data: {raw: {hex: '10 00 00 00 00 00 00 00  07 00 00 00 01 02 03 04'}}\n"),
            kHeader + kBiosTitle + "07 00 00 00 01 02 03 04 \n[[LIGHTGRAY]]\n");
}

// A table's size field bounds only its dumps: a version the tool formats, in
// a table whose size field is too small for its fields, is formatted from
// the heap bytes where the fields lie. Only a layout that would reach past
// the heap region is dumped instead.
TEST(ShowHeapSection, FieldsAreBoundedByTheHeapRegionNotByTheSizeField) {
  // The bytes 01 02 03 04 are read little-endian as 0x4030201. They end the 16-byte table, so
  // LcpPdBase and the fields after it come from the zero bytes that follow in the heap, and the
  // element walk finds nothing to print.
  EXPECT_EQ(Show("  bios-data: {raw: {hex: '10 00 00 00 00 00 00 00  05 00 00 00 01 02 03 04'}}\n"),
            kHeader + kBiosTitle +
                "[[LIGHTGRAY]]Size                                        = 0x10\n"
                "Version                                     = 0x5\n"
                "BiosSinitSize                               = 0x4030201\n"
                "LcpPdBase                                   = 0x0\n"
                "LcpPdSize                                   = 0x0\n"
                "NumberOfLogicalProcessors                   = 0x0\n"
                "SinitFlags                                  = 0x0\n"
                "MleFlags                                    = 0x0\n"
                " [0] QEL/VQ-M/IO-Q ACPI PPI specification   = 0\n"
                "ExtDataElements:\n"
                "\n");

  // The same table in a heap of 0x28 bytes: MleFlags would lie past the
  // region, so the body is dumped, size - 8 bytes long.
  auto platform = test::MakePlatform(
      "qel: {sts: 1, heap-base: 0x100000, heap-size: 0x28}\n"
      "heap:\n"
      "  bios-data: {raw: {hex: '10 00 00 00 00 00 00 00  05 00 00 00 01 02 03 04'}}\n");
  // Spelled out because Show puts its own registers with a 0x2000-byte heap in front. MleFlags
  // starts at offset 0x28, exactly where this heap ends.
  platform->LocateTextOutput();
  HeapTables heap{};
  WalkHeap(*platform, heap);
  CheckResults results{};
  ShowHeapSection(*platform, heap, CheckHeapTables(heap, results), 0x100000, false);
  EXPECT_TRUE(platform->Faults().empty());
  EXPECT_EQ(test::Transcript(*platform),
            kHeader + kBiosTitle + "05 00 00 00 01 02 03 04 \n[[LIGHTGRAY]]\n");
}

// Shows that the tables appear in heap order and that one unusable table hides itself and those
// behind it.
TEST(ShowHeapSection, DepthDecidesTheTables) {
  std::string bios = "  bios-data: {version: 3}\n";
  struct Case {
    std::string heap;
    // Whether each table's title must appear in the transcript.
    bool osMle, osSinit, sinitMle;
  };
  // The third case gives no sinit-mle-data and still expects its title, because a size of 0 there
  // is accepted. In the last case OsSinitData claims 4 bytes, less than its own eight-byte size
  // field, so the display stops after OsMleData.
  const Case cases[] = {
      {bios, false, false, false},
      {bios + kOsMle, true, false, false},
      {bios + kOsMle + kOsSinitV4, true, true, true},
      {bios + kOsMle + "  os-sinit-data: {raw: {hex: '04 00 00 00 00 00 00 00'}}\n", true, false,
       false},
  };
  for (const Case& c : cases) {
    std::string text = Show(c.heap);
    EXPECT_EQ(text.find("OS To MLE Data\n") != std::string::npos, c.osMle) << c.heap;
    EXPECT_EQ(text.find("OS To SINIT Data\n") != std::string::npos, c.osSinit) << c.heap;
    EXPECT_EQ(text.find("SINIT to MLE Data\n") != std::string::npos, c.sinitMle) << c.heap;
  }
}

// Returns what follows the first occurrence of title. A missing title yields a readable marker
// instead of an exception from substr, so the comparison fails with a message that names the
// title.
std::string After(const std::string& text, const std::string& title) {
  size_t at = text.find(title);
  return at == std::string::npos ? "<no " + title + ">" : text.substr(at + title.size());
}

// OsMleData has no formatted form here: the three body bytes are dumped and the size field in
// front of them is left out.
TEST(ShowHeapSection, OsMleDataDump) {
  std::string text = Show("  bios-data: {version: 3}\n" + kOsMle);
  EXPECT_EQ(After(text, "[[WHITE]]OS To MLE Data\n--------------\n"),
            "[[LIGHTGRAY]]A1 A2 A3 \n\n");
}

TEST(ShowHeapSection, OsSinitDataVersions) {
  const std::string title = "[[WHITE]]OS To SINIT Data\n----------------\n[[LIGHTGRAY]]";
  const std::string fields =
      "  os-sinit-data: {version: %d, flags: 0xF1, mle-page-table-base: 0x1008,"
      " mle-size: 0x1010, mle-header-base: 0x1018, pmr-low-base: 0x1020, pmr-low-size: 0x1028,"
      " pmr-high-base: 0x100001030, pmr-high-size: 0x1038, lcp-po-base: 0x1040,"
      " lcp-po-size: 0x1048, capabilities: 0x20 %s}\n";
  auto table = [&](int version, const std::string& extra) {
    std::string more = version >= 5 ? ", rsdt-pointer: 0x1054" : "";
    if (version >= 6) more += ", ext-element: {type: 3, size: 16, addr: 0x1064}";
    char buffer[1024];
    snprintf(buffer, sizeof buffer, fields.c_str(), version, (more + extra).c_str());
    return std::string("  bios-data: {version: 3}\n") + kOsMle + buffer;
  };
  const std::string common =
      "MLE PageTableBase                           = 0x1008\n"
      "MLE Size                                    = 0x1010\n"
      "MLE HeaderBase                              = 0x1018\n"
      "PMR Low Base                                = 0x1020\n"
      "PMR Low Size                                = 0x1028\n"
      "PMR High Base                               = 0x100001030\n"
      "PMR High Size                               = 0x1038\n"
      "LCP PO Base                                 = 0x1040\n"
      "LCP PO Size                                 = 0x1048\n"
      "Capabilities                                = 0x20\n";
  const std::string rsdt = "EFI RSDT Pointer                            = 0x1054\n";
  const std::string ext =
      "Ext_Element.Type                            = 0x3\n"
      "Ext_Element.Size                            = 0x10\n"
      "Ext_Element.Addr                            = 0x1064\n";
  const std::string log = ", event-log: {descriptors: [{hash-alg: 0xB, address: 0x200000000,"
                          " container-size: 0x10000, first-record: 0x10, next-record: 0x400},"
                          " {hash-alg: 0x4, address: 0x300000, container-size: 0x8000,"
                          " first-record: 0x20, next-record: 0x800}]";
  const std::string descriptor0 =
      "HEAP_EVENT_LOG_POINTER_ELEMENT2.Type                     = 0x7\n"
      "HEAP_EVENT_LOG_POINTER_ELEMENT2.Count                    = 0x%X\n"
      "  HEAP_EVENT_LOG_DESCR[0].HashAlgID                      = 0xB\n"
      "  HEAP_EVENT_LOG_DESCR[0].PhysicalAddress                = 0x200000000\n"
      "  HEAP_EVENT_LOG_DESCR[0].AllocatedEventContainerSize    = 0x10000\n"
      "  HEAP_EVENT_LOG_DESCR[0].FirstRecordOffset              = 0x10\n"
      "  HEAP_EVENT_LOG_DESCR[0].NextRecordOffset               = 0x400\n";
  const std::string descriptor1 =
      "\n"
      "  HEAP_EVENT_LOG_DESCR[1].HashAlgID                      = 0x4\n"
      "  HEAP_EVENT_LOG_DESCR[1].PhysicalAddress                = 0x300000\n"
      "  HEAP_EVENT_LOG_DESCR[1].AllocatedEventContainerSize    = 0x8000\n"
      "  HEAP_EVENT_LOG_DESCR[1].FirstRecordOffset              = 0x20\n"
      "  HEAP_EVENT_LOG_DESCR[1].NextRecordOffset               = 0x800\n";
  auto count = [&](int n) {
    std::string d = descriptor0;
    d.replace(d.find("%X"), 2, std::to_string(n));
    return d;
  };
  const std::string v7 = "Version                                     = 0x7\n"
                         "Flags                                       = 0xF1\n" + common + rsdt + ext;
  struct Case {
    const char* name;
    std::string heap;
    bool tpm20;
    std::string expected;
  };
  const Case cases[] = {
      {"v4", table(4, ""), false,
       "Size                                        = 0x5C\n"
       "Version                                     = 0x4\n" + common + "\n"},
      {"v5", table(5, ""), false,
       "Size                                        = 0x64\n"
       "Version                                     = 0x5\n" + common + rsdt + "\n"},
      {"v6", table(6, ""), true,
       "Size                                        = 0x7C\n"
       "Version                                     = 0x6\n" + common + rsdt + ext + "\n"},
      {"v7 TPM 1.2", table(7, log + "}"), false,
       "Size                                        = 0xB8\n" + v7 + "\n"},
      {"v7 TPM 2.0 two descriptors", table(7, log + "}"), true,
       "Size                                        = 0xB8\n" + v7 + count(2) + descriptor1 + "\n"},
      {"v7 TPM 2.0 count 1", table(7, log + ", count: 1}"), true,
       "Size                                        = 0xB8\n" + v7 + count(1) + "\n"},
      {"v7 TPM 2.0 count 3: descriptor 0 only", table(7, log + ", count: 3}"), true,
       "Size                                        = 0xB8\n" + v7 + count(3) + "\n"},
      {"v7 TPM 2.0 count 0", table(7, log + ", count: 0}"), true,
       "Size                                        = 0xB8\n" + v7 + "\n"},
      // A count of two in an element that holds one descriptor: the bytes
      // after the element (its terminating element) are not read as a
      // second descriptor.
      {"v7 TPM 2.0 second descriptor outside the element", table(7, log.substr(0, log.find(", {hash-alg: 0x4")) + "], count: 2}"), true,
       "Size                                        = 0xA0\n" + v7 + count(2) + "\n"},
      {"v7 TPM 2.0 no room for a descriptor", table(7, ""), true,
       "Size                                        = 0x7C\n" + v7 + "\n"},
  };
  for (const Case& c : cases) {
    std::string text = Show(c.heap, c.tpm20);
    std::string shown = After(text, title);
    EXPECT_EQ(shown.substr(0, shown.find("[[WHITE]]SINIT")), c.expected) << c.name;
  }
  // Versions outside 4 to 7: dumps. A table whose size field is too small
  // for its version is formatted all the same.
  EXPECT_EQ(After(Show(table(8, "")), title).substr(0, 12), "08 00 00 00 ");
  EXPECT_EQ(After(Show(table(3, "")), title).substr(0, 12), "03 00 00 00 ");
  std::string shortV6 = std::string("  bios-data: {version: 3}\n") + kOsMle +
                        "  os-sinit-data: {raw: {hex: '10 00 00 00 00 00 00 00  06 00 00 00 FF FF FF FF'}}\n";
  std::string shown = After(Show(shortV6), title);
  EXPECT_EQ(shown.substr(0, shown.find("MLE PageTableBase")),
            "Size                                        = 0x10\n"
            "Version                                     = 0x6\n");
}

TEST(ShowHeapSection, SinitMleDataVersions) {
  const std::string title = "[[WHITE]]SINIT to MLE Data\n-----------------\n[[LIGHTGRAY]]";
  const std::string before = std::string("  bios-data: {version: 3}\n") + kOsMle + kOsSinitV4;
  auto table = [&](int version) {
    return before + "  sinit-mle-data: {version: " + std::to_string(version) +
           ", bios-acm-id: '01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14',"
           " edx-senter-flags: 0x18, mseg-valid: 0x10000001C, policy-control: 0x74,"
           " rlp-wakeup-addr: 0x78, sinit-mdrs: 0x80, mdr-table-offset: 0x84,"
           " dmar-table-size: 0x88, dmar-table-offset: 0x8C" +
           (version >= 8 ? ", scrtm-status: 0x90}\n" : "}\n");
  };
  const std::string zeros = "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  \n00 00 00 00 \n\n";
  const std::string longForm =
      "\n"
      "BiosAcmID\n"
      "01 02 03 04 05 06 07 08  09 0A 0B 0C 0D 0E 0F 10  \n11 12 13 14 \n"
      "\n"
      "EdxSenterFlags                              = 0x18\n"
      "MsegValid                                   = 0x10000001C\n"
      "\n"
      "SinitHash\n" + zeros + "MleHash\n" + zeros + "StmHash\n" + zeros + "LcpPolicyHash\n" +
      zeros + "PolicyControl                               = 0x74\n";
  const std::string tail =
      "RlpWakeupAddr                               = 0x78\n"
      "NumberOfSinitMdrs                           = 0x80\n"
      "SinitMdrTableOffset                         = 0x84\n"
      "SinitIoqDmarTableSize                       = 0x88\n"
      "SinitIoqDmarTableOffset                     = 0x8C\n";
  const std::string scrtm = "ProcessorSCRTMStatus                        = 0x90\n";
  EXPECT_EQ(After(Show(table(6)), title),
            "Size                                        = 0x98\n"
            "Version                                     = 0x6\n" + longForm + tail + "\n");
  EXPECT_EQ(After(Show(table(8)), title),
            "Size                                        = 0x9C\n"
            "Version                                     = 0x8\n" + longForm + tail + scrtm + "\n");
  EXPECT_EQ(After(Show(table(9)), title),
            "Size                                        = 0x9C\n"
            "Version                                     = 0x9\n" + tail + scrtm + "\n");
  EXPECT_EQ(After(Show(table(5)), title).substr(0, 12), "05 00 00 00 ");
  EXPECT_EQ(After(Show(table(10)), title).substr(0, 12), "0A 00 00 00 ");
  // A size of 0 is not judged, and it does not hide the fields: the
  // version read at body offset 0 decides the lines.
  std::string sizeZero = table(9);
  sizeZero.insert(sizeZero.rfind('}'), ", size-field: 0");
  EXPECT_EQ(After(Show(sizeZero), title),
            "Size                                        = 0x0\n"
            "Version                                     = 0x9\n" + tail + scrtm + "\n");
  // A version outside 6 to 9 with a size of 0: an empty dump.
  EXPECT_EQ(After(Show(before + "  sinit-mle-data: {raw: {hex: '00 00 00 00 00 00 00 00'}}\n"),
                  title),
            "\n\n");
  // A SinitMleData whose layout would reach past the heap region is dumped.
  auto platform = test::MakePlatform(
      "qel: {sts: 1, heap-base: 0x100000, heap-size: 0xD0}\n"
      "heap:\n" + before + "  sinit-mle-data: {raw: {hex: '10 00 00 00 00 00 00 00  09 00 00 00 AB CD EF 01'}}\n");
  platform->LocateTextOutput();
  HeapTables heap{};
  WalkHeap(*platform, heap);
  CheckResults results{};
  ShowHeapSection(*platform, heap, CheckHeapTables(heap, results), 0x100000, false);
  EXPECT_TRUE(platform->Faults().empty());
  EXPECT_EQ(After(test::Transcript(*platform), title), "09 00 00 00 AB CD EF 01 \n\n");
}

}  // namespace
}  // namespace q64
