// Small helpers for UCS-2 strings in the core.
#pragma once

#include <cstddef>

namespace q64 {

constexpr size_t TextLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// True when text begins with every character of prefix.
constexpr bool TextStartsWith(const char16_t* text, const char16_t* prefix) {
  for (; *prefix != 0; ++prefix, ++text) {
    if (*text != *prefix) return false;
  }
  return true;
}

}  // namespace q64
