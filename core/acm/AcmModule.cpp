#include "acm/AcmModule.h"

namespace q64::acm {

AcmExtent CheckAcmExtent(const ByteView& image) {
  // Size is only trustworthy once the copy holds the header that carries
  // it; a table offset beyond the copy leaves nothing to examine either.
  uint64_t required = RequiredBytes(image);
  if (!image.Has(0, required)) return AcmExtent::TooShort;
  uint64_t declared = DeclaredLength(image);
  if (declared > UINT32_MAX) return AcmExtent::SizeOverflows;
  if (declared > image.Size) return AcmExtent::ShorterThanSize;
  // The module hash message starts again at the information table, which
  // must lie inside Size x 4: a smaller Size describes no module at all.
  if (declared < required) return AcmExtent::TooShort;
  uint64_t keyBytes = static_cast<uint64_t>(image.U32(kKeySize)) * 4;
  if (keyBytes > declared - kRsaPubKey) return AcmExtent::KeyBeyondModule;
  return AcmExtent::Ok;
}

IdListPlace LocateIdList(const ByteView& image, uint64_t offset, uint64_t entryBytes) {
  IdListPlace place{offset, false, 0, 0, false};
  uint64_t bound = ModuleBound(image);
  if (bound < 4 || offset > bound - 4) return place;
  place.CountInside = true;
  place.Count = image.U32(offset + kListCount);
  uint64_t room = (bound - offset - kListEntries) / entryBytes;
  place.EntriesInside = place.Count < room ? place.Count : room;
  place.Fits = place.EntriesInside == place.Count;
  return place;
}

IdListPlace ChipsetList(const ByteView& image) {
  return LocateIdList(image, image.U32(InfoTableOffset(image) + kInfoChipsetIdList),
                      kChipsetEntryBytes);
}

IdListPlace ProcessorList(const ByteView& image) {
  return LocateIdList(image, image.U32(InfoTableOffset(image) + kInfoProcessorIdList),
                      kProcessorEntryBytes);
}

}  // namespace q64::acm
