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
// 0 for a table that was not reached: no heap base, no launch yet (the OS
// and SINIT tables), a table after one that was not located, or a table
// whose size field does not lie inside the heap region [QEL.HEAP.BASE,
// QEL.HEAP.BASE + QEL.HEAP.SIZE). A table whose size field lies inside the
// region but whose extent runs past its end keeps its size as read and body
// 0: it was not located.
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

// ---- OsSinitData extended elements ----
//
// From version 6 on, OsSinitData ends in a list of extended elements at body
// offset 0x5C, each a Type (u32), a Size (u32, the whole element) and its
// fields; an element of Type 0 ends the list. The list is walked by type and
// size: an element is taken only when its header and its whole extent lie
// inside the table body (bodyLength bytes: the table's size field less 8,
// never past the heap region), and a Type of 0, a Size of 8 or less, or an
// element that does not lie inside the table ends the walk.
inline constexpr uint64_t kOsSinitExtElements = 0x5C;
inline constexpr uint32_t kOsSinitElementTpm12EventLog = 5;  // u64 address at 8
inline constexpr uint32_t kOsSinitElementEventLogPointer = 7;  // count, descriptors
inline constexpr uint32_t kOsSinitElementEventLog = 8;         // one log
inline constexpr uint64_t kOsSinitElementHeader = 8;
inline constexpr uint64_t kEventLogDescriptorBytes = 24;  // of a type 7 element
inline constexpr uint64_t kEventLogElementBytes = 28;     // the whole type 8 element

struct OsSinitElement {
  uint64_t Offset;  // body offset of the element's Type
  uint32_t Type;
  uint32_t Size;
};

// The element at body offset offset, when the walk takes it (see above).
bool OsSinitElementAt(Platform& platform, uint64_t body, uint64_t bodyLength, uint64_t offset,
                      OsSinitElement& element);

// Walks the elements of the OsSinitData whose body is at body; keeps up to
// room of them in out and returns how many were taken.
uint32_t WalkOsSinitElements(Platform& platform, uint64_t body, uint64_t bodyLength,
                             OsSinitElement* out, uint32_t room);

// The first element of the given type; false when the list holds none.
bool FindOsSinitElement(Platform& platform, uint64_t body, uint64_t bodyLength, uint32_t type,
                        OsSinitElement& found);

// The OsSinitData body length the element walk may use: the table's size
// field less 8, cut at the end of the heap region; 0 for a table that was
// not located.
uint64_t OsSinitDataBodyLength(const HeapTables& heap);

// One TPM 2.0 event log as an OsSinitData element describes it. A type 8
// element names no hash algorithm (HashAlgId 0, HasHashAlg false).
struct OsSinitEventLog {
  bool HasHashAlg;
  uint16_t HashAlgId;
  uint64_t PhysicalAddress;
  uint32_t AllocatedEventContainerSize;
  uint32_t FirstRecordOffset;
  uint32_t NextRecordOffset;
};

// Reads descriptor index of a type 7 element, or the log of a type 8
// element (index 0); false when it does not lie inside the element.
bool ReadOsSinitEventLog(Platform& platform, uint64_t body, const OsSinitElement& element,
                         uint32_t index, OsSinitEventLog& log);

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

// ---- What the heap section showed ----
//
// The section reads each field once, keeps it here and prints it; the run
// report writes the fields from this record and never reads the heap again.
// Values are whole fields as read, as the console shows them (a 64-bit
// field whole when its high half is set). Lists hold their first entries; their "Shown" counts say how many
// the console printed.

inline constexpr uint64_t kHeapDumpKept = 256;  // bytes of a body dump kept
inline constexpr uint32_t kHeapExtElementsKept = 8;
inline constexpr uint32_t kHeapAcmAddressesKept = 8;
inline constexpr uint64_t kHeapDigestLength = 20;

// A byte dump: body bytes [Offset, Offset + Length). Kept holds the first
// KeptLength of them; Copied is false when no memory could be had for the
// copy (the section then printed a status instead of the bytes).
struct HeapDumpShown {
  uint64_t Offset;
  uint64_t Length;
  bool Copied;
  uint64_t KeptLength;
  uint8_t Kept[kHeapDumpKept];
};

enum class HeapExtKind : uint8_t {
  HeaderOnly,    // Type and Size shown; the element ended the walk
  SpecVersion,   // type 1
  BiosAcm,       // type 2
  Unrecognized,  // any other type: the rest of the table dumped
};

struct HeapExtElementShown {
  HeapExtKind Kind;
  uint32_t Type;
  uint32_t Size;
  uint16_t Major, Minor, Revision;  // SpecVersion
  uint32_t NumAcms;                 // BiosAcm
  uint64_t AcmAddressesShown;
  uint64_t AcmAddresses[kHeapAcmAddressesKept];
};

struct HeapDigestShown {
  bool Copied;
  uint8_t Bytes[kHeapDigestLength];
};

struct HeapEventLogDescriptorShown {
  uint16_t HashAlgId;
  uint64_t PhysicalAddress;
  uint32_t AllocatedEventContainerSize;
  uint32_t FirstRecordOffset;
  uint32_t NextRecordOffset;
};

// One table as the section showed it: formatted field by field, or dumped.
// Version is kept whenever the section read it (HasVersion).
struct HeapTableShown {
  bool Shown;      // the section printed the table's title
  bool Formatted;  // fields below; otherwise Dump
  bool HasVersion;
  uint32_t Version;
  HeapDumpShown Dump;
};

struct HeapBiosDataShown : HeapTableShown {
  uint32_t BiosSinitSize;
  uint64_t LcpPdBase;
  uint64_t LcpPdSize;
  uint32_t NumberOfLogicalProcessors;
  uint32_t SinitFlags;
  uint32_t MleFlags;
  uint32_t ExtElementsShown;  // version 4 and later
  HeapExtElementShown ExtElements[kHeapExtElementsKept];
  HeapDumpShown UnrecognizedDump;  // of the Unrecognized element, when one was shown
};

struct HeapOsSinitDataShown : HeapTableShown {
  uint32_t Flags;  // version 7
  uint64_t MlePageTableBase;
  uint64_t MleSize;
  uint64_t MleHeaderBase;
  uint64_t PmrLowBase;
  uint64_t PmrLowSize;
  uint64_t PmrHighBase;
  uint64_t PmrHighSize;
  uint64_t LcpPoBase;
  uint64_t LcpPoSize;
  uint32_t Capabilities;
  uint64_t EfiRsdtPointer;  // version 5 and later
  uint32_t ExtElementType;  // version 6 and later
  uint32_t ExtElementSize;
  uint64_t ExtElementAddr;
  bool ExtElementAddrShown;  // not for a version 7 list that starts with type 7
  uint32_t ExtElementsWalked;  // version 7: the elements the walk took
  OsSinitElement ExtElements[kHeapExtElementsKept];
  bool EventLogShown;  // version 7, TPM 2.0: a single log element (type 8)
  HeapEventLogDescriptorShown EventLog;  // HashAlgId unused
  bool EventLogPointerShown;  // version 7 with a TPM 2.0: a pointer element (type 7)
  uint32_t EventLogPointerType;
  uint32_t EventLogPointerCount;
  uint32_t EventLogDescriptorsShown;  // 1 or 2
  HeapEventLogDescriptorShown EventLogDescriptors[2];
};

struct HeapSinitMleDataShown : HeapTableShown {
  HeapDigestShown BiosAcmId;  // versions 6 to 8
  uint32_t EdxSenterFlags;
  uint64_t MsegValid;
  HeapDigestShown SinitHash;
  HeapDigestShown MleHash;
  HeapDigestShown StmHash;
  HeapDigestShown LcpPolicyHash;
  uint32_t PolicyControl;  // versions 6 to 8
  uint32_t RlpWakeupAddr;
  uint32_t NumberOfSinitMdrs;
  uint32_t SinitMdrTableOffset;
  uint32_t SinitIoqDmarTableSize;
  uint32_t SinitIoqDmarTableOffset;
  uint32_t ProcessorScrtmStatus;  // version 8 and later
};

struct HeapShown {
  bool SectionRan;  // the section was called (selected on the command line)
  HeapBiosDataShown BiosData;
  HeapTableShown OsMleData;  // always a dump
  HeapOsSinitDataShown OsSinitData;
  HeapSinitMleDataShown SinitMleData;
};

// The "Heap Structures" section: nothing when heapBase is 0 or the depth
// has no BiosData. A status it prints is added to statuses when given; what
// it shows is kept in shown when given (cleared first).
void ShowHeapSection(Platform& platform, const HeapTables& heap, uint8_t heapDepth,
                     uint64_t heapBase, bool tpm20,
                     StatusLog* statuses = nullptr, HeapShown* shown = nullptr);

struct JsonOut;
// The "heap" section of the JSON report: the walk's tables and the fields
// the heap section showed (heap/HeapReport.cpp).
void WriteHeapReport(JsonOut& o, const HeapTables& heap, bool walked, const HeapShown& shown);

struct LaunchRegisterSnapshot;
// ShowHeapSection at the launch registers' heap base.
void ShowHeapSection(Platform& platform, const HeapTables& heap, uint8_t heapDepth,
                     const LaunchRegisterSnapshot& registers, bool tpm20,
                     StatusLog* statuses = nullptr, HeapShown* shown = nullptr);

}  // namespace q64
