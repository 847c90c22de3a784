// The profile loader on profile text: seeds are the example and scenario
// profiles and pieces of real captures (fuzz/ParseProfile.h). Files named by
// "source:" resolve in the examples folder, so the file references load.
#include "fuzz/ParseProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  q64::fuzz::LoadAndCheck(text, Q64_SOURCE_DIR "/examples");
  return 0;
}
