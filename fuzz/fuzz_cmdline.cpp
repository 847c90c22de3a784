// The command line: the fuzz bytes are UCS-2 code units (little-endian
// pairs), arguments separated by U+000A, handed to the program on the
// reference platform, whose shell holds one ACM file.
#include <cstdlib>

#include "fuzz/FuzzHarness.h"

namespace {

using namespace q64;

constexpr size_t kMaxArguments = 32;

const char kBase[] = R"(format: 1
base: reference
files:
  - name: 'fs0:\sinit.bin'
    source: sinit-other-platform.bin
)";

const sim::Profile& Base() {
  static const sim::Profile* base = [] {
    sim::Profile text = sim::LoadProfileText(kBase, "<fuzz base>", Q64_SOURCE_DIR "/examples");
    return new sim::Profile(std::move(text));
  }();
  return *base;
}

std::vector<uint8_t> Encode(const std::u16string& line) {
  std::vector<uint8_t> bytes;
  for (char16_t c : line) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = fuzz::SeedFolder()) {
    fuzz::WriteSeed(folder, "all", Encode(u"-c:A"));
    fuzz::WriteSeed(folder, "acm-file", Encode(u"-a\nfs0:\\sinit.bin\n-d\n-c\nPCRHT"));
    fuzz::WriteSeed(folder, "acm-colon", Encode(u"-A:fs0:\\sinit.bin\n/p\n-v:1"));
    fuzz::WriteSeed(folder, "bad-letter", Encode(u"-c:PX"));
    fuzz::WriteSeed(folder, "help", Encode(u"/h"));
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::u16string> args(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == u'\n') {
      if (args.size() == kMaxArguments) return -1;
      args.emplace_back();
    } else if (c == 0) {
      return -1;  // an argument vector holds NUL-terminated strings
    } else {
      args.back().push_back(c);
    }
  }
  sim::SimPlatform platform{sim::Profile(Base())};
  fuzz::RunAndCheck(platform, args);
  return 0;
}
