// The profile loader on captures: the fuzz bytes are the body of a capture,
// which the target seals as the recorder does (the first line
// "# QUORLIN64 capture", then the body, then the end record with the byte
// count and SHA-256 of everything before it), so that mutations reach the
// sections behind the seal instead of stopping at it. Seeds are pieces of
// real captures, each the body of a complete capture of a few facts,
// written by `quorlin64 --record` on the example profiles and by the
// firmware rig (fuzz/ParseProfile.h). A capture names no files, so
// "source:" resolves in an empty folder.
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/ParseProfile.h"

namespace {

const std::string& EmptyFolder() {
  static const std::string* folder = [] {
    char pattern[] = "/tmp/q64-fuzz-capture-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    return new std::string(pattern);
  }();
  return *folder;
}

std::string Sealed(const uint8_t* data, size_t size) {
  std::string text = "# QUORLIN64 capture\n";
  text.append(reinterpret_cast<const char*>(data), size);
  if (text.back() != '\n') text += '\n';
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  char hex[2 * SHA256_DIGEST_LENGTH + 1];
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return text + "# end of capture: " + std::to_string(text.size()) + " bytes, sha256 " + hex + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  q64::fuzz::LoadAndCheck(Sealed(data, size), EmptyFolder());
  return 0;
}
