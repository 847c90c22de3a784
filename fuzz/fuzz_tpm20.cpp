// TPM 2.0 responses through the firmware's TCG2 protocol, on the reference
// platform: collection, checks and the TPM section.
#include <cstdlib>

#include "fuzz/FuzzTpm.h"

namespace {

using namespace q64;

const std::vector<std::string> kArgs{"-c:A"};

const sim::Profile& Base() {
  static const sim::Profile* base = new sim::Profile(sim::LoadReferenceProfile());
  return *base;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = fuzz::SeedFolder()) {
    fuzz::WriteSeed(folder, "reference", fuzz::RecordResponses(Base(), kArgs));
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunWithResponses(Base(), kArgs, data, size);
  return 0;
}
