// What of a module copy can be examined. Flash holds whatever the vendor put
// there and a file is whatever the user named, so every field is read from
// the copy through these bounds.
#pragma once

// SHA256_Init/Update/Final are the interface both programs link (the UEFI
// image takes them from the static libcrypto); OpenSSL 3 marks them
// deprecated in favour of EVP, which needs a runtime the image lacks.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/sha.h>

#include <cstdint>

#include "acm/AcmFormat.h"
#include "common/ByteView.h"
#include "platform/Platform.h"

namespace q64::acm {

// Why a module cannot be hashed and tested, in the order they are checked.
enum class AcmExtent : uint8_t {
  Ok,
  TooShort,         // the copy, or Size x 4, cannot hold header and table (RequiredBytes)
  SizeOverflows,    // Size x 4 does not fit 32 bits
  ShorterThanSize,  // the copy holds fewer bytes than Size x 4
  KeyBeyondModule,  // KeySize x 4 bytes from 0x80 reach past Size x 4
};

AcmExtent CheckAcmExtent(const ByteView& image);

// Where the module's Chipset ACM Information Table lies (InfoTableAt);
// fields the copy does not hold read as 0.
constexpr uint64_t InfoTableOffset(const ByteView& image) {
  return InfoTableAt(image.U32(kHeaderLen), image.U32(kScratchSize));
}

// The bytes the section and the verification read at their offsets: the
// header fields through RSASig and the whole information table after them.
constexpr uint64_t RequiredBytes(const ByteView& image) {
  return InfoTableOffset(image) + kInfoTableBytes;
}

// Size x 4, computed without overflow.
constexpr uint64_t DeclaredLength(const ByteView& image) {
  return static_cast<uint64_t>(image.U32(kSize)) * 4;
}

// The module's own bytes inside the copy: Size x 4, or less when the copy
// ends sooner. ID lists must lie inside these.
constexpr uint64_t ModuleBound(const ByteView& image) {
  uint64_t declared = DeclaredLength(image);
  return declared < image.Size ? declared : image.Size;
}

// A chipset or processor ID list as it lies in the module.
struct IdListPlace {
  uint64_t Offset;         // from the start of the module
  bool CountInside;        // the count word lies inside the module
  uint32_t Count;          // 0 unless CountInside
  uint64_t EntriesInside;  // leading entries that lie wholly inside
  bool Fits;               // every entry lies inside
};

IdListPlace LocateIdList(const ByteView& image, uint64_t offset, uint64_t entryBytes);

// The module's ChipsetIDList, and its ProcessorIDList (Version 4 and later).
IdListPlace ChipsetList(const ByteView& image);
IdListPlace ProcessorList(const ByteView& image);

// The Module Hash of the first length bytes of module: SHA-256 over bytes
// 0x00..0x7F, then the module from its information table (at table, inside
// length) to its end, leaving out the key, exponent, signature and scratch
// area whatever their size. The message is built in pool memory; false when
// none could be had.
bool ModuleHashOf(Platform& platform, const uint8_t* module, uint64_t length, uint64_t table,
                  SHA256_CTX* context, uint8_t digest[32]);

}  // namespace q64::acm
