// The "Heap Structures" section. Fields are read in place in the heap at
// the offsets their table's version lays out. A table's size field decides
// only what the layout bases on it (the byte dumps of size - 8 bytes, and
// where the walk finds the next table); the fields themselves are bounded by
// the heap region alone, so a table whose size field is too small still
// shows its fields, and a layout that would reach past the heap region is
// dumped instead of formatted.
#include "report/Console.h"
#include "heap/Heap.h"

namespace q64 {
namespace {

// One located heap table body.
struct TableView {
  Platform& platform;
  uint64_t Body;
  uint64_t Length;  // size - 8: the bytes a dump of the body shows
  uint64_t Room;    // from Body to the end of the heap region: the bytes a field may use

  bool Holds(uint64_t offset, uint64_t width) const {
    return width <= Room && offset <= Room - width;
  }
  // Callers check Holds first.
  uint16_t U16(uint64_t offset) const { return platform.PhysRead16(Body + offset); }
  uint32_t U32(uint64_t offset) const { return platform.PhysRead32(Body + offset); }
  uint64_t U64(uint64_t offset) const { return platform.PhysRead64(Body + offset); }
};

TableView ViewOf(Platform& platform, const HeapTables& heap, uint64_t size, uint64_t body) {
  uint64_t length = size > kHeapTableSizeField ? size - kHeapTableSizeField : 0;
  uint64_t reach = HeapTableReach(heap, body);
  uint64_t room = reach > kHeapTableSizeField ? reach - kHeapTableSizeField : 0;
  // The walk locates a table only when it lies inside the region; a dump
  // never leaves it either.
  if (length > room) length = room;
  return TableView{platform, body, length, room};
}

// The table's version, or none when the table is too short to hold one.
constexpr uint64_t kNoVersion = ~0ull;
uint64_t VersionOf(const TableView& table) {
  return table.Holds(0, 4) ? table.U32(0) : kNoVersion;
}

// A byte dump of body bytes [offset, offset + length), which the caller has
// checked lie inside the heap region; the bytes are copied out first.
void DumpBytes(const TableView& table, uint64_t offset, uint64_t length) {
  if (length == 0) {
    PrintHexBytes(table.platform, nullptr, 0);
    return;
  }
  auto* copy = static_cast<uint8_t*>(table.platform.AllocateBuffer(length));
  if (copy == nullptr) {
    PrintStatus(table.platform, kStatusNoMemory);
    return;
  }
  table.platform.PhysReadBlock(table.Body + offset, copy, length);
  PrintHexBytes(table.platform, copy, length);
  table.platform.FreeBuffer(copy);
}

void DumpBody(const TableView& table) { DumpBytes(table, 0, table.Length); }

void PrintTitle(Platform& platform, const char16_t* title, const char16_t* underline) {
  SetColor(platform, kEfiWhite);
  ConsolePrint(platform, title);
  ConsolePrint(platform, underline);
}

// ---- BiosData ----

constexpr uint64_t kBiosDataFieldsEnd = 0x24;  // MleFlags ends here
constexpr uint64_t kBiosDataExtElements = 0x24;
constexpr uint32_t kExtElementBiosSpecVersion = 1;
constexpr uint32_t kExtElementBiosAcm = 2;
constexpr uint64_t kExtElementHeader = 8;
constexpr uint64_t kBiosSpecVersionEnd = 14;  // Revision ends here
constexpr uint64_t kBiosAcmListOffset = 12;   // the addresses are not 8-byte aligned

void ShowExtElements(Platform& platform, const TableView& table) {
  ConsolePrint(platform, u"ExtDataElements:\n");
  uint64_t offset = kBiosDataExtElements;
  while (table.Holds(offset, kExtElementHeader)) {
    uint32_t type = table.U32(offset);
    uint32_t size = table.U32(offset + 4);
    if (type == 0 || size == kExtElementHeader || size < kExtElementHeader) return;
    ConsolePrint(platform, u"    HEAP_EXT_DATA_ELEMENT.Type      = %X\n", type);
    ConsolePrint(platform, u"    HEAP_EXT_DATA_ELEMENT.Size      = %X\n", size);
    if (type != kExtElementBiosSpecVersion && type != kExtElementBiosAcm) {
      ConsolePrint(platform, u"Unrecognized Extended BIOS Element type. BiosData binary dump:\n");
      // The rest of the table as its size field gives it (none when the
      // elements already lie beyond it).
      uint64_t rest = table.Length > kBiosDataExtElements ? table.Length - kBiosDataExtElements : 0;
      DumpBytes(table, kBiosDataExtElements, rest);
      return;
    }
    // An element that runs past the heap region, or is too short for its
    // own fields, ends the walk: nothing beyond its header can be trusted.
    if (!table.Holds(offset, size)) return;
    if (type == kExtElementBiosSpecVersion) {
      if (size < kBiosSpecVersionEnd) return;
      ConsolePrint(platform, u"    BIOS spec version element:\n");
      ConsolePrint(platform, u"        Major                       = %X\n", table.U16(offset + 8));
      ConsolePrint(platform, u"        Minor                       = %X\n", table.U16(offset + 10));
      ConsolePrint(platform, u"        Revision                    = %X\n", table.U16(offset + 12));
    } else {
      if (size < kBiosAcmListOffset) return;
      uint32_t numAcms = table.U32(offset + 8);
      ConsolePrint(platform, u"    BIOS ACM element:\n");
      ConsolePrint(platform, u"        NumAcms                     = 0x%X\n", numAcms);
      // Only the addresses that lie inside the element are shown.
      uint64_t room = (size - kBiosAcmListOffset) / 8;
      for (uint64_t i = 0; i < numAcms && i < room; ++i) {
        ConsolePrint(platform, u"        BiosAcm #%d address          = 0x%X\n", i,
                     table.U64(offset + kBiosAcmListOffset + 8 * i));
      }
    }
    offset += size;
  }
}

void ShowBiosData(Platform& platform, const HeapTables& heap) {
  TableView table = ViewOf(platform, heap, heap.BiosDataSize, heap.BiosDataBody);
  PrintTitle(platform, u"BIOS Data\n", u"---------\n");
  uint64_t version = VersionOf(table);
  if (version < 3 || version > 6 || !table.Holds(0, kBiosDataFieldsEnd)) {
    // An unformatted BiosData keeps the title colour.
    DumpBody(table);
    SetColor(platform, kEfiLightGray);
    ConsolePrint(platform, u"\n");
    return;
  }
  SetColor(platform, kEfiLightGray);
  ConsolePrint(platform, u"Size                                        = 0x%X\n", heap.BiosDataSize);
  ConsolePrint(platform, u"Version                                     = 0x%X\n", version);
  ConsolePrint(platform, u"BiosSinitSize                               = 0x%X\n", table.U32(0x04));
  ConsolePrint(platform, u"LcpPdBase                                   = 0x%X\n", table.U64(0x08));
  ConsolePrint(platform, u"LcpPdSize                                   = 0x%X\n", table.U64(0x10));
  ConsolePrint(platform, u"NumberOfLogicalProcessors                   = 0x%X\n", table.U32(0x18));
  ConsolePrint(platform, u"SinitFlags                                  = 0x%X\n", table.U32(0x1C));
  uint32_t mleFlags = table.U32(0x20);
  ConsolePrint(platform, u"MleFlags                                    = 0x%X\n", mleFlags);
  ConsolePrint(platform, u" [0] QEL/VQ-M/IO-Q ACPI PPI specification   = %X\n", mleFlags & 1);
  if (version >= 4) ShowExtElements(platform, table);
  ConsolePrint(platform, u"\n");
}

// ---- OsMleData ----

void ShowOsMleData(Platform& platform, const HeapTables& heap) {
  TableView table = ViewOf(platform, heap, heap.OsMleDataSize, heap.OsMleDataBody);
  PrintTitle(platform, u"OS To MLE Data\n", u"--------------\n");
  SetColor(platform, kEfiLightGray);
  DumpBody(table);
  ConsolePrint(platform, u"\n");
}

// ---- OsSinitData ----

uint64_t OsSinitDataFieldsEnd(uint64_t version) {
  if (version >= 6) return 0x6C;  // Ext_Element.Addr
  if (version == 5) return 0x5C;  // EFI RSDT Pointer
  return 0x54;                    // Capabilities
}

// The TPM 2.0 event log pointer element, taken to follow a 16-byte first
// element; its descriptors are 24 bytes each.
constexpr uint64_t kEventLogElement = 0x6C;
constexpr uint64_t kEventLogCount = 0x74;
constexpr uint64_t kEventLogDescriptors = 0x78;
constexpr uint64_t kEventLogDescriptorSize = 24;

void ShowEventLogDescriptor(Platform& platform, const TableView& table, uint64_t index) {
  const uint64_t at = kEventLogDescriptors + kEventLogDescriptorSize * index;
  if (index == 0) {
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[0].HashAlgID                      = 0x%X\n", table.U16(at));
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[0].PhysicalAddress                = 0x%X\n", table.U64(at + 4));
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[0].AllocatedEventContainerSize    = 0x%X\n", table.U32(at + 12));
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[0].FirstRecordOffset              = 0x%X\n", table.U32(at + 16));
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[0].NextRecordOffset               = 0x%X\n", table.U32(at + 20));
  } else {
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[1].HashAlgID                      = 0x%X\n", table.U16(at));
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[1].PhysicalAddress                = 0x%X\n", table.U64(at + 4));
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[1].AllocatedEventContainerSize    = 0x%X\n", table.U32(at + 12));
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[1].FirstRecordOffset              = 0x%X\n", table.U32(at + 16));
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[1].NextRecordOffset               = 0x%X\n", table.U32(at + 20));
  }
}

void ShowEventLogPointer(Platform& platform, const TableView& table) {
  // Descriptors that do not lie inside the heap region are not shown.
  auto holdsDescriptor = [&](uint64_t index) {
    return table.Holds(kEventLogDescriptors + kEventLogDescriptorSize * index,
                       kEventLogDescriptorSize);
  };
  if (!holdsDescriptor(0)) return;
  uint32_t count = table.U32(kEventLogCount);
  if (count < 1) return;
  ConsolePrint(platform, u"HEAP_EVENT_LOG_POINTER_ELEMENT2.Type                     = 0x%X\n",
               table.U32(kEventLogElement));
  ConsolePrint(platform, u"HEAP_EVENT_LOG_POINTER_ELEMENT2.Count                    = 0x%X\n", count);
  ShowEventLogDescriptor(platform, table, 0);
  if (count == 2 && holdsDescriptor(1)) {
    ConsolePrint(platform, u"\n");
    ShowEventLogDescriptor(platform, table, 1);
  }
}

void ShowOsSinitData(Platform& platform, const HeapTables& heap, bool tpm20) {
  TableView table = ViewOf(platform, heap, heap.OsSinitDataSize, heap.OsSinitDataBody);
  PrintTitle(platform, u"OS To SINIT Data\n", u"----------------\n");
  SetColor(platform, kEfiLightGray);
  uint64_t version = VersionOf(table);
  if (version < 4 || version > 7 || !table.Holds(0, OsSinitDataFieldsEnd(version))) {
    DumpBody(table);
    ConsolePrint(platform, u"\n");
    return;
  }
  ConsolePrint(platform, u"Size                                        = 0x%X\n", heap.OsSinitDataSize);
  ConsolePrint(platform, u"Version                                     = 0x%X\n", version);
  if (version == 7) {
    ConsolePrint(platform, u"Flags                                       = 0x%X\n", table.U32(0x04));
  }
  ConsolePrint(platform, u"MLE PageTableBase                           = 0x%X\n", table.U64(0x08));
  ConsolePrint(platform, u"MLE Size                                    = 0x%X\n", table.U64(0x10));
  ConsolePrint(platform, u"MLE HeaderBase                              = 0x%X\n", table.U64(0x18));
  ConsolePrint(platform, u"PMR Low Base                                = 0x%X\n", table.U64(0x20));
  ConsolePrint(platform, u"PMR Low Size                                = 0x%X\n", table.U64(0x28));
  ConsolePrint(platform, u"PMR High Base                               = 0x%X\n", table.U64(0x30));
  ConsolePrint(platform, u"PMR High Size                               = 0x%X\n", table.U64(0x38));
  ConsolePrint(platform, u"LCP PO Base                                 = 0x%X\n", table.U64(0x40));
  ConsolePrint(platform, u"LCP PO Size                                 = 0x%X\n", table.U64(0x48));
  ConsolePrint(platform, u"Capabilities                                = 0x%X\n", table.U32(0x50));
  if (version >= 5) {
    ConsolePrint(platform, u"EFI RSDT Pointer                            = 0x%X\n", table.U64(0x54));
  }
  if (version >= 6) {
    ConsolePrint(platform, u"Ext_Element.Type                            = 0x%X\n", table.U32(0x5C));
    ConsolePrint(platform, u"Ext_Element.Size                            = 0x%X\n", table.U32(0x60));
    ConsolePrint(platform, u"Ext_Element.Addr                            = 0x%X\n", table.U64(0x64));
  }
  if (version == 7 && tpm20) ShowEventLogPointer(platform, table);
  ConsolePrint(platform, u"\n");
}

// ---- SinitMleData ----

void PrintDigest(const TableView& table, const char16_t* label, uint64_t offset) {
  ConsolePrint(table.platform, label);
  DumpBytes(table, offset, 20);
  ConsolePrint(table.platform, u"\n");
}

void ShowSinitMleTail(Platform& platform, const TableView& table, uint64_t version) {
  if (version != 9) {
    ConsolePrint(platform, u"PolicyControl                               = 0x%X\n", table.U32(0x74));
  }
  ConsolePrint(platform, u"RlpWakeupAddr                               = 0x%X\n", table.U32(0x78));
  ConsolePrint(platform, u"NumberOfSinitMdrs                           = 0x%X\n", table.U32(0x80));
  ConsolePrint(platform, u"SinitMdrTableOffset                         = 0x%X\n", table.U32(0x84));
  ConsolePrint(platform, u"SinitIoqDmarTableSize                       = 0x%X\n", table.U32(0x88));
  ConsolePrint(platform, u"SinitIoqDmarTableOffset                     = 0x%X\n", table.U32(0x8C));
  if (version >= 8) {
    ConsolePrint(platform, u"ProcessorSCRTMStatus                        = 0x%X\n", table.U32(0x90));
  }
}

void ShowSinitMleData(Platform& platform, const HeapTables& heap) {
  TableView table = ViewOf(platform, heap, heap.SinitMleDataSize, heap.SinitMleDataBody);
  PrintTitle(platform, u"SINIT to MLE Data\n", u"-----------------\n");
  SetColor(platform, kEfiLightGray);
  uint64_t version = VersionOf(table);
  uint64_t fieldsEnd = version >= 8 ? 0x94 : 0x90;
  if (version < 6 || version > 9 || !table.Holds(0, fieldsEnd)) {
    DumpBody(table);
    ConsolePrint(platform, u"\n");
    return;
  }
  ConsolePrint(platform, u"Size                                        = 0x%X\n", heap.SinitMleDataSize);
  ConsolePrint(platform, u"Version                                     = 0x%X\n", version);
  if (version != 9) {
    ConsolePrint(platform, u"\n");
    PrintDigest(table, u"BiosAcmID\n", 0x04);
    ConsolePrint(platform, u"EdxSenterFlags                              = 0x%X\n", table.U32(0x18));
    ConsolePrint(platform, u"MsegValid                                   = 0x%X\n", table.U64(0x1C));
    ConsolePrint(platform, u"\n");
    PrintDigest(table, u"SinitHash\n", 0x24);
    PrintDigest(table, u"MleHash\n", 0x38);
    PrintDigest(table, u"StmHash\n", 0x4C);
    PrintDigest(table, u"LcpPolicyHash\n", 0x60);
  }
  ShowSinitMleTail(platform, table, version);
  ConsolePrint(platform, u"\n");
}

}  // namespace

void ShowHeapSection(Platform& platform, const HeapTables& heap, uint8_t heapDepth,
                     uint64_t heapBase, bool tpm20) {
  if (heapBase == 0 || (heapDepth & kHeapDepthBiosData) == 0) return;
  PrintSectionHeader(platform, u"Heap Structures", kEfiWhite);
  ShowBiosData(platform, heap);
  if ((heapDepth & kHeapDepthOsMleData) == 0) return;
  ShowOsMleData(platform, heap);
  if ((heapDepth & kHeapDepthOsSinitData) == 0) return;
  ShowOsSinitData(platform, heap, tpm20);
  if ((heapDepth & kHeapDepthSinitMleData) == 0) return;
  ShowSinitMleData(platform, heap);
}

}  // namespace q64
