// The profile loader targets: the fuzz bytes are the text of a profile or
// of a capture, loaded as a file in folder would be. Any text either loads
// or is refused with a ProfileError; anything else escaping the loader
// (another exception, a crash, a hang) is a finding. A profile that loads
// must survive the binary form the build stores the reference platform in:
// decoding its encoding gives the same profile. The check is left out for
// profiles holding more than 64 KiB of memory and module bytes (those built
// on the reference platform): encoding its heap copy byte by byte would
// cost more than the load, and the unit tests round-trip the reference.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platforms/profile/Profile.h"
#include "platforms/profile/ProfileCodec.h"

namespace q64::fuzz {

inline constexpr size_t kRoundTripBytes = 0x10000;

inline void LoadAndCheck(const std::string& text, const std::string& folder) {
  sim::Profile profile;
  try {
    profile = sim::LoadProfileText(text, "<fuzz>", folder);
  } catch (const sim::ProfileError&) {
    return;
  }
  size_t bytes = 0;
  for (const sim::MemoryRegion& region : profile.Memory) bytes += region.Bytes.size();
  for (const sim::FlashModule& module : profile.Flash.Modules) bytes += module.Bytes.size();
  if (bytes > kRoundTripBytes) return;
  std::vector<uint8_t> encoded = sim::EncodeProfile(profile);
  try {
    if (sim::DecodeProfile(encoded.data(), encoded.size(), "<encoded>") == profile) return;
    std::fprintf(stderr, "==== finding: the decoded profile differs from the loaded one\n");
  } catch (const sim::ProfileError& error) {
    std::fprintf(stderr, "==== finding: the encoded profile does not decode: %s\n", error.what());
  }
  std::abort();
}

}  // namespace q64::fuzz
