// The profile loader: any text either loads or is refused with a
// ProfileError; anything else escaping the loader (another exception, a
// crash, a hang) is a finding. A profile that loads builds its platform.
// Files named by "source:" resolve in an empty folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/FuzzHarness.h"
#include "platforms/profile/Transcript.h"

namespace {

using namespace q64;

std::string& Folder() {
  static std::string* folder = new std::string;
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = fuzz::SeedFolder()) {
    namespace fs = std::filesystem;
    auto save = [&](const fs::path& file, const std::string& name) {
      std::ifstream in(file, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      fuzz::WriteSeed(folder, name, std::vector<uint8_t>(text.begin(), text.end()));
    };
    for (const auto& entry : fs::directory_iterator(Q64_SOURCE_DIR "/tests/scenarios")) {
      if (fs::exists(entry.path() / "profile.yaml")) {
        save(entry.path() / "profile.yaml", entry.path().filename().string());
      }
    }
    for (const auto& entry : fs::directory_iterator(Q64_SOURCE_DIR "/examples")) {
      if (entry.path().extension() == ".yaml") {
        save(entry.path(), "example-" + entry.path().stem().string());
      }
    }
    std::exit(0);
  }
  char pattern[] = "/tmp/q64-fuzz-profile-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  Folder() = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    sim::Profile profile = sim::LoadProfileText(text, "<fuzz>", Folder());
    sim::SimPlatform platform(std::move(profile));
  } catch (const sim::ProfileError&) {
  }
  return 0;
}
