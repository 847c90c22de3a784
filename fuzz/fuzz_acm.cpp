// ACM files and flash modules: the same fuzz bytes are the module the shell
// offers with -a and the BIOS ACM in the flash part, so loading, the flash
// scan, the AC Module section and the verification all see them.
#include <cstdlib>

#include "fuzz/FuzzHarness.h"

namespace {

using namespace q64;

constexpr size_t kFlashRoom = 0x20000;  // the module at 0xFFFE0000 runs to 4 GiB

const char kBase[] = R"(format: 1
base: reference
files:
  - name: 'fs0:\acm.bin'
    hex: '00'
)";

const sim::Profile& Base() {
  static const sim::Profile* base = new sim::Profile(fuzz::LoadBase(kBase));
  return *base;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = fuzz::SeedFolder()) {
    fuzz::WriteSeed(folder, "reference-bios-acm", Base().Flash.Modules.at(0).Bytes);
    sim::Profile other = sim::LoadProfileFile(Q64_SOURCE_DIR "/examples/acm-file.yaml");
    fuzz::WriteSeed(folder, "sinit-other-platform", other.Files.at(0).Data);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFlashRoom) return -1;
  sim::Profile profile = Base();
  std::vector<uint8_t> bytes(data, data + size);
  profile.Files.at(0).Data = bytes;
  profile.Flash.Modules.at(0).Bytes = bytes;
  sim::SimPlatform platform(std::move(profile));
  fuzz::RunAndCheck(platform, std::vector<std::string>{"-c:A", "-d", "-a", "fs0:\\acm.bin"});
  return 0;
}
