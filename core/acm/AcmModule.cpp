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

bool ModuleHashOf(Platform& platform, const uint8_t* module, uint64_t length, uint64_t table,
                  SHA256_CTX* context, uint8_t digest[32]) {
  const uint64_t messageLength = kHashedHeadBytes + (length - table);
  auto* message = static_cast<uint8_t*>(platform.AllocateBuffer(messageLength));
  if (message == nullptr) return false;
  // The compiler's copy: a byte loop costs more than the hash on a 64 KiB module.
  __builtin_memcpy(message, module, kHashedHeadBytes);
  __builtin_memcpy(message + kHashedHeadBytes, module + table, length - table);
  SHA256_Init(context);
  SHA256_Update(context, message, messageLength);
  SHA256_Final(digest, context);
  platform.FreeBuffer(message);
  return true;
}

}  // namespace q64::acm
