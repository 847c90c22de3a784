// Report lines of the form "label = value": the label left-justified in a
// 44-character field, then "= " and the value's own format.
#pragma once

#include <cstddef>

#include "report/Console.h"

namespace q64 {

template <typename... Args>
void PrintKeyLine(Platform& platform, const char16_t* label, const char16_t* valueFormat,
                  const Args&... args) {
  char16_t format[kPrintLimit];
  BuildLabelFormat(format, kPrintLimit, label, u"= ", valueFormat);
  ConsolePrint(platform, format, args...);
}

}  // namespace q64
