/*
 * Splits the argument vector in one pass: an argument that matches a predicate sets its field in
 * ReportOptions and is dropped, and the others move down in kept.
 */
#include "platforms/record/ReportOptions.h"

namespace q64::record {
namespace {

// letter must be lower case; subtracting 32 gives its capital. A short argument fails at its
// terminator, before later units are read.
bool IsOptionStart(const char16_t* argument, char16_t letter) {
  return argument != nullptr && (argument[0] == u'-' || argument[0] == u'/') &&
         (argument[1] == letter || argument[1] == letter - (u'a' - u'A'));
}

bool IsJsonOption(const char16_t* argument) {
  return IsOptionStart(argument, u'j') && argument[2] == u':';
}

bool IsExitOption(const char16_t* argument) {
  return IsOptionStart(argument, u'x') && argument[2] == 0;
}

}  // namespace

uint64_t TakeReportOptions(uint64_t argc, const char16_t* const* argv, const char16_t** kept,
                           ReportOptions& options) {
  options = ReportOptions{false, nullptr, false};
  uint64_t count = 0;
  for (uint64_t i = 0; i < argc; ++i) {
    const char16_t* argument = argv[i];
    // argv[0] is the program's name, never an option.
    if (i > 0 && IsJsonOption(argument)) {
      options.JsonGiven = true;
      options.JsonFileName = argument + 3;
      continue;
    }
    if (i > 0 && IsExitOption(argument)) {
      options.ExitStatusVerdict = true;
      continue;
    }
    // count never passes i, so with kept equal to argv no unread argument is overwritten.
    kept[count++] = argument;
  }
  kept[count] = nullptr;
  return count;
}

}  // namespace q64::record
