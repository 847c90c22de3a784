/*
 * Takes the save option out of the argument vector and keeps the other arguments in order.
 */
#include "platforms/record/SaveOption.h"

namespace q64::record {
namespace {

bool IsSaveOption(const char16_t* argument) {
  return argument != nullptr && (argument[0] == u'-' || argument[0] == u'/') &&
         (argument[1] == u's' || argument[1] == u'S') && argument[2] == u':';
}

}  // namespace

uint64_t TakeSaveOption(uint64_t argc, const char16_t* const* argv, const char16_t** kept,
                        SaveOption& option) {
  option = SaveOption{false, nullptr};
  uint64_t count = 0;
  for (uint64_t i = 0; i < argc; ++i) {
    // argv[0] is the program's name, never an option.
    if (i > 0 && IsSaveOption(argv[i])) {
      // Skips the three units before the name: -s:a.cap gives a.cap. FileName points into the
      // argument, which must outlive option.
      option = SaveOption{true, argv[i] + 3};
      continue;
    }
    kept[count++] = argv[i];
  }
  kept[count] = nullptr;
  return count;
}

}  // namespace q64::record
