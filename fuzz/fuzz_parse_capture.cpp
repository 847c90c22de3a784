// The profile loader on captures: seeds are pieces of real captures, each
// a complete capture of a few facts, written by `quorlin64 --record` on the
// example profiles and by the firmware rig (fuzz/ParseProfile.h). A capture
// names no files, so "source:" resolves in an empty folder.
#include <cstdlib>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  q64::fuzz::LoadAndCheck(data, size, EmptyFolder());
  return 0;
}
