// Report lines of the form "label = value": the label left-justified in a
// 44-character field, then "= " and the value's own format.
#pragma once

#include <cstddef>

#include "app/Console.h"

namespace q64 {

inline constexpr size_t kKeyLabelWidth = 44;

template <typename... Args>
void PrintKeyLine(Platform& platform, const char16_t* label, const char16_t* valueFormat,
                  const Args&... args) {
  char16_t format[kPrintLimit];
  size_t n = 0;
  for (const char16_t* p = label; *p != 0 && n + 1 < kPrintLimit; ++p) format[n++] = *p;
  while (n < kKeyLabelWidth) format[n++] = u' ';
  for (const char16_t* p = u"= "; *p != 0 && n + 1 < kPrintLimit; ++p) format[n++] = *p;
  for (const char16_t* p = valueFormat; *p != 0 && n + 1 < kPrintLimit; ++p) format[n++] = *p;
  format[n] = 0;
  ConsolePrint(platform, format, args...);
}

}  // namespace q64
