// The built-in reference platform, as the build loaded and encoded it
// (platforms/profile/embed/EmbedProfile.cpp): decoding it costs a small part of
// what parsing its YAML did.
#include "platforms/profile/ProfileCodec.h"

namespace q64::sim {

extern const uint8_t kReferenceEncoded[];
extern const size_t kReferenceEncodedSize;

Profile LoadReferenceProfile() {
  return DecodeProfile(kReferenceEncoded, kReferenceEncodedSize, "<reference>");
}

}  // namespace q64::sim
