// The command line parser, called directly: the fuzz bytes are UCS-2 code
// units (little-endian pairs), arguments separated by U+000A, after the
// program's name. Same input as the cmdline target. Whatever it is given,
// the parser either ends the application (an unrecognised selection
// letter) or leaves options a run can use: known selection bits only, and
// an ACM file name that is terminated inside its field.
#include <vector>

#include "app/CommandLine.h"
#include "fuzz/MiniPlatform.h"

namespace {

using namespace q64;

constexpr size_t kMaxArguments = 32;
constexpr size_t kMaxUnits = 0x4000;
constexpr char16_t kProgram[] = u"QUORLIN64.efi";  // with its terminator

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size / 2 > kMaxUnits) return -1;
  static std::vector<char16_t> text;
  text.assign(kProgram, kProgram + sizeof kProgram / sizeof kProgram[0]);
  std::vector<size_t> starts{0, text.size()};
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == 0) return -1;  // an argument vector holds NUL-terminated strings
    if (c == u'\n') {
      if (starts.size() == kMaxArguments + 1) return -1;
      text.push_back(0);
      starts.push_back(text.size());
    } else {
      text.push_back(c);
    }
  }
  text.push_back(0);
  std::vector<const char16_t*> argv;
  for (size_t start : starts) argv.push_back(text.data() + start);

  fuzz::MiniPlatform& platform = fuzz::FreshPlatform();
  RunOptions options{};
  bool returned = platform.Guarded(
      [&] { ParseCommandLine(platform, options, argv.size(), argv.data()); });
  if (!returned) return 0;
  if ((options.DisplaySelection & ~kShowAll) != 0) __builtin_trap();
  if (options.AcmFileNameGiven && !options.AcmFileNameTooLong) {
    bool terminated = false;
    for (char16_t c : options.AcmFileName) terminated = terminated || c == 0;
    if (!terminated) __builtin_trap();
  }
  return 0;
}
