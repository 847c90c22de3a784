// TPM 1.2 responses handed back by the firmware's TCG protocol: collection, checks and
// the TPM section see whatever the chip answers.
#include <cstdlib>

#include "fuzz/FuzzTpm.h"

namespace {

using namespace q64;

const std::vector<std::string> kArgs{"-c:A"};

const sim::Profile& Base() {
  static const sim::Profile* base = new sim::Profile(
      sim::LoadProfileFile(Q64_SOURCE_DIR "/tests/scenarios/tpm12-firmware/profile.yaml"));
  return *base;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = fuzz::SeedFolder()) {
    fuzz::WriteSeed(folder, "tpm12-firmware", fuzz::RecordResponses(Base(), kArgs));
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunWithResponses(Base(), kArgs, data, size);
  return 0;
}
