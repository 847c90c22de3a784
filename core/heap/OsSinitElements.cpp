// The extended elements of OsSinitData, walked by type and size.
#include "heap/Heap.h"

namespace q64 {

bool OsSinitElementAt(Platform& platform, uint64_t body, uint64_t bodyLength, uint64_t offset,
                      OsSinitElement& element) {
  if (offset > bodyLength || bodyLength - offset < kOsSinitElementHeader) return false;
  uint32_t type = platform.PhysRead32(body + offset);
  uint32_t size = platform.PhysRead32(body + offset + 4);
  if (type == 0 || size <= kOsSinitElementHeader || size > bodyLength - offset) return false;
  element = OsSinitElement{offset, type, size};
  return true;
}

uint32_t WalkOsSinitElements(Platform& platform, uint64_t body, uint64_t bodyLength,
                             OsSinitElement* out, uint32_t room) {
  if (body == 0) return 0;
  uint32_t taken = 0;
  OsSinitElement element{};
  for (uint64_t offset = kOsSinitExtElements;
       taken < room && OsSinitElementAt(platform, body, bodyLength, offset, element);
       offset += element.Size) {
    out[taken++] = element;
  }
  return taken;
}

bool FindOsSinitElement(Platform& platform, uint64_t body, uint64_t bodyLength, uint32_t type,
                        OsSinitElement& found) {
  if (body == 0) return false;
  OsSinitElement element{};
  // Every element is longer than 8 bytes, so the walk ends inside the table.
  for (uint64_t offset = kOsSinitExtElements;
       OsSinitElementAt(platform, body, bodyLength, offset, element); offset += element.Size) {
    if (element.Type == type) {
      found = element;
      return true;
    }
  }
  return false;
}

uint64_t OsSinitDataBodyLength(const HeapTables& heap) {
  if (heap.OsSinitDataBody == 0 || heap.OsSinitDataSize <= kHeapTableSizeField) return 0;
  uint64_t length = heap.OsSinitDataSize - kHeapTableSizeField;
  uint64_t reach = HeapTableReach(heap, heap.OsSinitDataBody);
  uint64_t room = reach > kHeapTableSizeField ? reach - kHeapTableSizeField : 0;
  return length < room ? length : room;
}

bool ReadOsSinitEventLog(Platform& platform, uint64_t body, const OsSinitElement& element,
                         uint32_t index, OsSinitEventLog& log) {
  const uint64_t at = body + element.Offset;
  log = OsSinitEventLog{};
  if (element.Type == kOsSinitElementEventLog) {
    if (index != 0 || element.Size < kEventLogElementBytes) return false;
    log.PhysicalAddress = platform.PhysRead64(at + 8);
    log.AllocatedEventContainerSize = platform.PhysRead32(at + 16);
    log.FirstRecordOffset = platform.PhysRead32(at + 20);
    log.NextRecordOffset = platform.PhysRead32(at + 24);
    return true;
  }
  if (element.Type != kOsSinitElementEventLogPointer) return false;
  // Type, Size, Count, then the descriptors.
  const uint64_t first = kOsSinitElementHeader + 4;
  const uint64_t end = first + kEventLogDescriptorBytes * (static_cast<uint64_t>(index) + 1);
  if (end > element.Size) return false;
  const uint64_t d = at + first + kEventLogDescriptorBytes * index;
  log.HasHashAlg = true;
  log.HashAlgId = platform.PhysRead16(d);
  log.PhysicalAddress = platform.PhysRead64(d + 4);
  log.AllocatedEventContainerSize = platform.PhysRead32(d + 12);
  log.FirstRecordOffset = platform.PhysRead32(d + 16);
  log.NextRecordOffset = platform.PhysRead32(d + 20);
  return true;
}

}  // namespace q64
