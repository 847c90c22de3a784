// The "Heap Structures" section. Fields are read in place in the heap at
// the offsets their table's version lays out. A table's size field decides
// only what the layout bases on it (the byte dumps of size - 8 bytes, and
// where the walk finds the next table); the fields themselves are bounded by
// the heap region alone, so a table whose size field is too small still
// shows its fields, and a layout that would reach past the heap region is
// dumped instead of formatted. Every value is read once, kept in the
// HeapShown record and printed from there.
#include "report/Console.h"
#include "heap/Heap.h"
#include "launchregs/LaunchRegisters.h"

namespace q64 {
namespace {

// Keeps a value just read and hands it on to be printed, in its own width.
template <typename T, typename Slot>
T Keep(Slot& slot, T value) {
  slot = value;
  return value;
}

// One located heap table body.
struct TableView {
  Platform& platform;
  uint64_t Body;
  uint64_t Length;  // size - 8: the bytes a dump of the body shows
  uint64_t Room;    // from Body to the end of the heap region: the bytes a field may use
  StatusLog* Statuses;  // where a printed status is kept, or null

  bool Holds(uint64_t offset, uint64_t width) const {
    return width <= Room && offset <= Room - width;
  }
  // Callers check Holds first.
  uint16_t U16(uint64_t offset) const { return platform.PhysRead16(Body + offset); }
  uint32_t U32(uint64_t offset) const { return platform.PhysRead32(Body + offset); }
  uint64_t U64(uint64_t offset) const { return platform.PhysRead64(Body + offset); }
};

TableView ViewOf(Platform& platform, const HeapTables& heap, uint64_t size, uint64_t body,
                 StatusLog* statuses) {
  uint64_t length = size > kHeapTableSizeField ? size - kHeapTableSizeField : 0;
  uint64_t reach = HeapTableReach(heap, body);
  uint64_t room = reach > kHeapTableSizeField ? reach - kHeapTableSizeField : 0;
  // The walk locates a table only when it lies inside the region; a dump
  // never leaves it either.
  if (length > room) length = room;
  return TableView{platform, body, length, room, statuses};
}

// The table's version, or none when the table is too short to hold one.
constexpr uint64_t kNoVersion = ~0ull;
uint64_t VersionOf(const TableView& table) {
  return table.Holds(0, 4) ? table.U32(0) : kNoVersion;
}

// A byte dump of body bytes [offset, offset + length), which the caller has
// checked lie inside the heap region; the bytes are copied out first, and
// the first keptRoom of them kept in kept. Returns false when no memory
// could be had for the copy.
bool DumpBytes(const TableView& table, uint64_t offset, uint64_t length, uint8_t* kept,
               uint64_t keptRoom) {
  if (length == 0) {
    PrintHexBytes(table.platform, nullptr, 0);
    return true;
  }
  auto* copy = static_cast<uint8_t*>(table.platform.AllocateBuffer(length));
  if (copy == nullptr) {
    PrintStatus(table.platform, kStatusNoMemory, table.Statuses);
    return false;
  }
  table.platform.PhysReadBlock(table.Body + offset, copy, length);
  for (uint64_t i = 0; i < length && i < keptRoom; ++i) kept[i] = copy[i];
  PrintHexBytes(table.platform, copy, length);
  table.platform.FreeBuffer(copy);
  return true;
}

void DumpInto(const TableView& table, uint64_t offset, uint64_t length, HeapDumpShown& dump) {
  dump.Offset = offset;
  dump.Length = length;
  dump.KeptLength = length < kHeapDumpKept ? length : kHeapDumpKept;
  dump.Copied = DumpBytes(table, offset, length, dump.Kept, kHeapDumpKept);
  if (!dump.Copied) dump.KeptLength = 0;
}

void DumpBody(const TableView& table, HeapTableShown& shown) {
  shown.Formatted = false;
  DumpInto(table, 0, table.Length, shown.Dump);
}

// Reads the table's version into shown.
uint64_t ReadVersion(const TableView& table, HeapTableShown& shown) {
  shown.Shown = true;
  uint64_t version = VersionOf(table);
  shown.HasVersion = version != kNoVersion;
  shown.Version = shown.HasVersion ? static_cast<uint32_t>(version) : 0;
  return version;
}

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

void ShowExtElements(Platform& platform, const TableView& table, HeapBiosDataShown& shown) {
  ConsolePrint(platform, u"ExtDataElements:\n");
  // Elements past the kept ones are shown and counted but not kept.
  HeapExtElementShown spare{};
  uint64_t offset = kBiosDataExtElements;
  while (table.Holds(offset, kExtElementHeader)) {
    uint32_t type = table.U32(offset);
    uint32_t size = table.U32(offset + 4);
    if (type == 0 || size == kExtElementHeader || size < kExtElementHeader) return;
    HeapExtElementShown& element =
        shown.ExtElementsShown < kHeapExtElementsKept ? shown.ExtElements[shown.ExtElementsShown]
                                                      : spare;
    ++shown.ExtElementsShown;
    element = HeapExtElementShown{};
    element.Kind = HeapExtKind::HeaderOnly;
    element.Type = type;
    element.Size = size;
    ConsolePrint(platform, u"    HEAP_EXT_DATA_ELEMENT.Type      = %X\n", type);
    ConsolePrint(platform, u"    HEAP_EXT_DATA_ELEMENT.Size      = %X\n", size);
    if (type != kExtElementBiosSpecVersion && type != kExtElementBiosAcm) {
      element.Kind = HeapExtKind::Unrecognized;
      ConsolePrint(platform, u"Unrecognized Extended BIOS Element type. BiosData binary dump:\n");
      // The rest of the table as its size field gives it (none when the
      // elements already lie beyond it).
      uint64_t rest = table.Length > kBiosDataExtElements ? table.Length - kBiosDataExtElements : 0;
      DumpInto(table, kBiosDataExtElements, rest, shown.UnrecognizedDump);
      return;
    }
    // An element that runs past the heap region, or is too short for its
    // own fields, ends the walk: nothing beyond its header can be trusted.
    if (!table.Holds(offset, size)) return;
    if (type == kExtElementBiosSpecVersion) {
      if (size < kBiosSpecVersionEnd) return;
      element.Kind = HeapExtKind::SpecVersion;
      ConsolePrint(platform, u"    BIOS spec version element:\n");
      ConsolePrint(platform, u"        Major                       = %X\n",
                   Keep(element.Major, table.U16(offset + 8)));
      ConsolePrint(platform, u"        Minor                       = %X\n",
                   Keep(element.Minor, table.U16(offset + 10)));
      ConsolePrint(platform, u"        Revision                    = %X\n",
                   Keep(element.Revision, table.U16(offset + 12)));
    } else {
      if (size < kBiosAcmListOffset) return;
      element.Kind = HeapExtKind::BiosAcm;
      uint32_t numAcms = Keep(element.NumAcms, table.U32(offset + 8));
      ConsolePrint(platform, u"    BIOS ACM element:\n");
      ConsolePrint(platform, u"        NumAcms                     = 0x%X\n", numAcms);
      // Only the addresses that lie inside the element are shown.
      uint64_t room = (size - kBiosAcmListOffset) / 8;
      for (uint64_t i = 0; i < numAcms && i < room; ++i) {
        uint64_t address = table.U64(offset + kBiosAcmListOffset + 8 * i);
        if (i < kHeapAcmAddressesKept) element.AcmAddresses[i] = address;
        ++element.AcmAddressesShown;
        ConsolePrint(platform, u"        BiosAcm #%d address          = 0x%X\n", i, Whole{address});
      }
    }
    offset += size;
  }
}

void ShowBiosData(Platform& platform, const HeapTables& heap, StatusLog* statuses,
                  HeapBiosDataShown& shown) {
  TableView table = ViewOf(platform, heap, heap.BiosDataSize, heap.BiosDataBody, statuses);
  PrintTitle(platform, u"BIOS Data\n", u"---------\n");
  uint64_t version = ReadVersion(table, shown);
  if (version < 3 || version > 6 || !table.Holds(0, kBiosDataFieldsEnd)) {
    // An unformatted BiosData keeps the title colour.
    DumpBody(table, shown);
    SetColor(platform, kEfiLightGray);
    ConsolePrint(platform, u"\n");
    return;
  }
  shown.Formatted = true;
  SetColor(platform, kEfiLightGray);
  ConsolePrint(platform, u"Size                                        = 0x%X\n", Whole{heap.BiosDataSize});
  ConsolePrint(platform, u"Version                                     = 0x%X\n", version);
  ConsolePrint(platform, u"BiosSinitSize                               = 0x%X\n",
               Keep(shown.BiosSinitSize, table.U32(0x04)));
  ConsolePrint(platform, u"LcpPdBase                                   = 0x%X\n",
               Whole{Keep(shown.LcpPdBase, table.U64(0x08))});
  ConsolePrint(platform, u"LcpPdSize                                   = 0x%X\n",
               Whole{Keep(shown.LcpPdSize, table.U64(0x10))});
  ConsolePrint(platform, u"NumberOfLogicalProcessors                   = 0x%X\n",
               Keep(shown.NumberOfLogicalProcessors, table.U32(0x18)));
  ConsolePrint(platform, u"SinitFlags                                  = 0x%X\n",
               Keep(shown.SinitFlags, table.U32(0x1C)));
  uint32_t mleFlags = Keep(shown.MleFlags, table.U32(0x20));
  ConsolePrint(platform, u"MleFlags                                    = 0x%X\n", mleFlags);
  ConsolePrint(platform, u" [0] QEL/VQ-M/IO-Q ACPI PPI specification   = %X\n", mleFlags & 1);
  if (version >= 4) ShowExtElements(platform, table, shown);
  ConsolePrint(platform, u"\n");
}

// ---- OsMleData ----

void ShowOsMleData(Platform& platform, const HeapTables& heap, StatusLog* statuses,
                   HeapTableShown& shown) {
  TableView table = ViewOf(platform, heap, heap.OsMleDataSize, heap.OsMleDataBody, statuses);
  PrintTitle(platform, u"OS To MLE Data\n", u"--------------\n");
  SetColor(platform, kEfiLightGray);
  // No version is read: the table is always dumped.
  shown.Shown = true;
  DumpBody(table, shown);
  ConsolePrint(platform, u"\n");
}

// ---- OsSinitData ----

uint64_t OsSinitDataFieldsEnd(uint64_t version) {
  if (version >= 6) return 0x6C;  // Ext_Element.Addr
  if (version == 5) return 0x5C;  // EFI RSDT Pointer
  return 0x54;                    // Capabilities
}

// The event log elements of a version 7 list: the pointer element (type
// 7: Count at element offset 8, then 24-byte descriptors) and the single
// log element (type 8: address, allocated size and the two record offsets).
constexpr uint64_t kEventLogCount = 8;

void ShowEventLogDescriptor(Platform& platform, const OsSinitEventLog& log, uint64_t index,
                            HeapOsSinitDataShown& shown) {
  HeapEventLogDescriptorShown& d = shown.EventLogDescriptors[index];
  d = HeapEventLogDescriptorShown{log.HashAlgId, log.PhysicalAddress,
                                  log.AllocatedEventContainerSize, log.FirstRecordOffset,
                                  log.NextRecordOffset};
  shown.EventLogDescriptorsShown = static_cast<uint32_t>(index + 1);
  if (index == 0) {
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[0].HashAlgID                      = 0x%X\n", d.HashAlgId);
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[0].PhysicalAddress                = 0x%X\n", Whole{d.PhysicalAddress});
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[0].AllocatedEventContainerSize    = 0x%X\n", d.AllocatedEventContainerSize);
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[0].FirstRecordOffset              = 0x%X\n", d.FirstRecordOffset);
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[0].NextRecordOffset               = 0x%X\n", d.NextRecordOffset);
  } else {
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[1].HashAlgID                      = 0x%X\n", d.HashAlgId);
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[1].PhysicalAddress                = 0x%X\n", Whole{d.PhysicalAddress});
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[1].AllocatedEventContainerSize    = 0x%X\n", d.AllocatedEventContainerSize);
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[1].FirstRecordOffset              = 0x%X\n", d.FirstRecordOffset);
    ConsolePrint(platform, u"  HEAP_EVENT_LOG_DESCR[1].NextRecordOffset               = 0x%X\n", d.NextRecordOffset);
  }
}

void ShowEventLogPointer(Platform& platform, const TableView& table, const OsSinitElement& element,
                         HeapOsSinitDataShown& shown) {
  // Descriptors that do not lie inside the element are not shown.
  OsSinitEventLog log{};
  if (!ReadOsSinitEventLog(platform, table.Body, element, 0, log)) return;
  uint32_t count = table.U32(element.Offset + kEventLogCount);
  if (count < 1) return;
  shown.EventLogPointerShown = true;
  shown.EventLogPointerCount = count;
  ConsolePrint(platform, u"HEAP_EVENT_LOG_POINTER_ELEMENT2.Type                     = 0x%X\n",
               Keep(shown.EventLogPointerType, element.Type));
  ConsolePrint(platform, u"HEAP_EVENT_LOG_POINTER_ELEMENT2.Count                    = 0x%X\n", count);
  ShowEventLogDescriptor(platform, log, 0, shown);
  if (count == 2 && ReadOsSinitEventLog(platform, table.Body, element, 1, log)) {
    ConsolePrint(platform, u"\n");
    ShowEventLogDescriptor(platform, log, 1, shown);
  }
}

void ShowEventLogElement(Platform& platform, const TableView& table, const OsSinitElement& element,
                         HeapOsSinitDataShown& shown) {
  OsSinitEventLog log{};
  if (!ReadOsSinitEventLog(platform, table.Body, element, 0, log)) return;
  shown.EventLogShown = true;
  HeapEventLogDescriptorShown& d = shown.EventLog;
  d = HeapEventLogDescriptorShown{0, log.PhysicalAddress, log.AllocatedEventContainerSize,
                                  log.FirstRecordOffset, log.NextRecordOffset};
  ConsolePrint(platform, u"HEAP_EVENT_LOG_ELEMENT.Type                              = 0x%X\n", element.Type);
  ConsolePrint(platform, u"  HEAP_EVENT_LOG.PhysicalAddress                         = 0x%X\n", Whole{d.PhysicalAddress});
  ConsolePrint(platform, u"  HEAP_EVENT_LOG.AllocatedEventContainerSize             = 0x%X\n", d.AllocatedEventContainerSize);
  ConsolePrint(platform, u"  HEAP_EVENT_LOG.FirstRecordOffset                       = 0x%X\n", d.FirstRecordOffset);
  ConsolePrint(platform, u"  HEAP_EVENT_LOG.NextRecordOffset                        = 0x%X\n", d.NextRecordOffset);
}

// Version 7: the element list walked by type and size. With a TPM 2.0 the
// first event log element of the list is shown, of either form.
void ShowOsSinitElements(Platform& platform, const TableView& table, bool tpm20,
                         HeapOsSinitDataShown& shown) {
  shown.ExtElementsWalked = WalkOsSinitElements(platform, table.Body, table.Length,
                                                shown.ExtElements, kHeapExtElementsKept);
  if (!tpm20) return;
  OsSinitElement element{};
  bool found = false;
  // One element at a time, so a list longer than the kept ones is searched whole.
  for (uint64_t offset = kOsSinitExtElements;
       !found && OsSinitElementAt(platform, table.Body, table.Length, offset, element);
       offset += element.Size) {
    found = element.Type == kOsSinitElementEventLogPointer ||
            element.Type == kOsSinitElementEventLog;
  }
  if (!found) return;
  if (element.Type == kOsSinitElementEventLogPointer) {
    ShowEventLogPointer(platform, table, element, shown);
  } else {
    ShowEventLogElement(platform, table, element, shown);
  }
}

void ShowOsSinitData(Platform& platform, const HeapTables& heap, bool tpm20,
                     StatusLog* statuses, HeapOsSinitDataShown& shown) {
  TableView table = ViewOf(platform, heap, heap.OsSinitDataSize, heap.OsSinitDataBody, statuses);
  PrintTitle(platform, u"OS To SINIT Data\n", u"----------------\n");
  SetColor(platform, kEfiLightGray);
  uint64_t version = ReadVersion(table, shown);
  if (version < 4 || version > 7 || !table.Holds(0, OsSinitDataFieldsEnd(version))) {
    DumpBody(table, shown);
    ConsolePrint(platform, u"\n");
    return;
  }
  shown.Formatted = true;
  HeapOsSinitDataShown& f = shown;
  ConsolePrint(platform, u"Size                                        = 0x%X\n", Whole{heap.OsSinitDataSize});
  ConsolePrint(platform, u"Version                                     = 0x%X\n", version);
  if (version == 7) {
    ConsolePrint(platform, u"Flags                                       = 0x%X\n", Keep(f.Flags, table.U32(0x04)));
  }
  ConsolePrint(platform, u"MLE PageTableBase                           = 0x%X\n", Whole{Keep(f.MlePageTableBase, table.U64(0x08))});
  ConsolePrint(platform, u"MLE Size                                    = 0x%X\n", Whole{Keep(f.MleSize, table.U64(0x10))});
  ConsolePrint(platform, u"MLE HeaderBase                              = 0x%X\n", Whole{Keep(f.MleHeaderBase, table.U64(0x18))});
  ConsolePrint(platform, u"PMR Low Base                                = 0x%X\n", Whole{Keep(f.PmrLowBase, table.U64(0x20))});
  ConsolePrint(platform, u"PMR Low Size                                = 0x%X\n", Whole{Keep(f.PmrLowSize, table.U64(0x28))});
  ConsolePrint(platform, u"PMR High Base                               = 0x%X\n", Whole{Keep(f.PmrHighBase, table.U64(0x30))});
  ConsolePrint(platform, u"PMR High Size                               = 0x%X\n", Whole{Keep(f.PmrHighSize, table.U64(0x38))});
  ConsolePrint(platform, u"LCP PO Base                                 = 0x%X\n", Whole{Keep(f.LcpPoBase, table.U64(0x40))});
  ConsolePrint(platform, u"LCP PO Size                                 = 0x%X\n", Whole{Keep(f.LcpPoSize, table.U64(0x48))});
  ConsolePrint(platform, u"Capabilities                                = 0x%X\n", Keep(f.Capabilities, table.U32(0x50)));
  if (version >= 5) {
    ConsolePrint(platform, u"EFI RSDT Pointer                            = 0x%X\n", Whole{Keep(f.EfiRsdtPointer, table.U64(0x54))});
  }
  if (version >= 6) {
    uint32_t firstType = Keep(f.ExtElementType, table.U32(0x5C));
    ConsolePrint(platform, u"Ext_Element.Type                            = 0x%X\n", firstType);
    ConsolePrint(platform, u"Ext_Element.Size                            = 0x%X\n", Keep(f.ExtElementSize, table.U32(0x60)));
    // The first element's address field. When a version 7 list starts with
    // the event log pointer element, the bytes there are its Count and its
    // first descriptor, which the element's own lines show.
    if (version == 6 || firstType != kOsSinitElementEventLogPointer) {
      f.ExtElementAddrShown = true;
      ConsolePrint(platform, u"Ext_Element.Addr                            = 0x%X\n", Whole{Keep(f.ExtElementAddr, table.U64(0x64))});
    }
  }
  if (version == 7) ShowOsSinitElements(platform, table, tpm20, shown);
  ConsolePrint(platform, u"\n");
}

// ---- SinitMleData ----

void PrintDigest(const TableView& table, const char16_t* label, uint64_t offset,
                 HeapDigestShown& digest) {
  ConsolePrint(table.platform, label);
  digest.Copied = DumpBytes(table, offset, kHeapDigestLength, digest.Bytes, kHeapDigestLength);
  ConsolePrint(table.platform, u"\n");
}

void ShowSinitMleTail(Platform& platform, const TableView& table, uint64_t version,
                      HeapSinitMleDataShown& f) {
  if (version != 9) {
    ConsolePrint(platform, u"PolicyControl                               = 0x%X\n", Keep(f.PolicyControl, table.U32(0x74)));
  }
  ConsolePrint(platform, u"RlpWakeupAddr                               = 0x%X\n", Keep(f.RlpWakeupAddr, table.U32(0x78)));
  ConsolePrint(platform, u"NumberOfSinitMdrs                           = 0x%X\n", Keep(f.NumberOfSinitMdrs, table.U32(0x80)));
  ConsolePrint(platform, u"SinitMdrTableOffset                         = 0x%X\n", Keep(f.SinitMdrTableOffset, table.U32(0x84)));
  ConsolePrint(platform, u"SinitIoqDmarTableSize                       = 0x%X\n", Keep(f.SinitIoqDmarTableSize, table.U32(0x88)));
  ConsolePrint(platform, u"SinitIoqDmarTableOffset                     = 0x%X\n", Keep(f.SinitIoqDmarTableOffset, table.U32(0x8C)));
  if (version >= 8) {
    ConsolePrint(platform, u"ProcessorSCRTMStatus                        = 0x%X\n", Keep(f.ProcessorScrtmStatus, table.U32(0x90)));
  }
}

void ShowSinitMleData(Platform& platform, const HeapTables& heap, StatusLog* statuses,
                      HeapSinitMleDataShown& shown) {
  TableView table = ViewOf(platform, heap, heap.SinitMleDataSize, heap.SinitMleDataBody, statuses);
  PrintTitle(platform, u"SINIT to MLE Data\n", u"-----------------\n");
  SetColor(platform, kEfiLightGray);
  uint64_t version = ReadVersion(table, shown);
  uint64_t fieldsEnd = version >= 8 ? 0x94 : 0x90;
  if (version < 6 || version > 9 || !table.Holds(0, fieldsEnd)) {
    DumpBody(table, shown);
    ConsolePrint(platform, u"\n");
    return;
  }
  shown.Formatted = true;
  ConsolePrint(platform, u"Size                                        = 0x%X\n", Whole{heap.SinitMleDataSize});
  ConsolePrint(platform, u"Version                                     = 0x%X\n", version);
  if (version != 9) {
    ConsolePrint(platform, u"\n");
    PrintDigest(table, u"BiosAcmID\n", 0x04, shown.BiosAcmId);
    ConsolePrint(platform, u"EdxSenterFlags                              = 0x%X\n", Keep(shown.EdxSenterFlags, table.U32(0x18)));
    ConsolePrint(platform, u"MsegValid                                   = 0x%X\n", Whole{Keep(shown.MsegValid, table.U64(0x1C))});
    ConsolePrint(platform, u"\n");
    PrintDigest(table, u"SinitHash\n", 0x24, shown.SinitHash);
    PrintDigest(table, u"MleHash\n", 0x38, shown.MleHash);
    PrintDigest(table, u"StmHash\n", 0x4C, shown.StmHash);
    PrintDigest(table, u"LcpPolicyHash\n", 0x60, shown.LcpPolicyHash);
  }
  ShowSinitMleTail(platform, table, version, shown);
  ConsolePrint(platform, u"\n");
}

}  // namespace

void ShowHeapSection(Platform& platform, const HeapTables& heap, uint8_t heapDepth,
                     uint64_t heapBase, bool tpm20, StatusLog* statuses, HeapShown* shown) {
  HeapShown scratch;
  HeapShown& record = shown != nullptr ? *shown : scratch;
  record = HeapShown{};
  record.SectionRan = true;
  if (heapBase == 0 || (heapDepth & kHeapDepthBiosData) == 0) return;
  PrintSectionHeader(platform, u"Heap Structures", kEfiWhite);
  ShowBiosData(platform, heap, statuses, record.BiosData);
  if ((heapDepth & kHeapDepthOsMleData) == 0) return;
  ShowOsMleData(platform, heap, statuses, record.OsMleData);
  if ((heapDepth & kHeapDepthOsSinitData) == 0) return;
  ShowOsSinitData(platform, heap, tpm20, statuses, record.OsSinitData);
  if ((heapDepth & kHeapDepthSinitMleData) == 0) return;
  ShowSinitMleData(platform, heap, statuses, record.SinitMleData);
}

void ShowHeapSection(Platform& platform, const HeapTables& heap, uint8_t heapDepth,
                     const LaunchRegisterSnapshot& registers, bool tpm20, StatusLog* statuses,
                     HeapShown* shown) {
  ShowHeapSection(platform, heap, heapDepth, registers.HeapBase, tpm20, statuses, shown);
}

}  // namespace q64
