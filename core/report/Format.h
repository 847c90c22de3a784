// The print conventions shared by both programs: %s %c %d %X %x, zero-padded
// widths, every numeric conversion on 32 bits, "\n" written as CR LF, at most
// 320 characters per print call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace q64 {

inline constexpr size_t kPrintLimit = 320;

// A 64-bit address, base or size that must not print as a different number:
// %X, %x and %d give all its digits when bits 63:32 are nonzero, and exactly
// what the 32-bit conversion gives otherwise.
struct Whole {
  uint64_t value;
};

// One argument of a print call. Integers of any width (64-bit values print
// their low 32 bits), whole 64-bit values, characters and UCS-2 strings;
// nothing else converts.
struct PrintArg {
  enum class Kind : uint8_t { Number, WholeNumber, Text };
  Kind kind;
  uint64_t number;
  const char16_t* text;

  template <typename T, typename = std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>>
  constexpr PrintArg(T value)
      : kind(Kind::Number), number(static_cast<uint64_t>(value)), text(nullptr) {}
  constexpr PrintArg(Whole value) : kind(Kind::WholeNumber), number(value.value), text(nullptr) {}
  constexpr PrintArg(const char16_t* value) : kind(Kind::Text), number(0), text(value) {}
  constexpr PrintArg(char16_t* value) : kind(Kind::Text), number(0), text(value) {}
  constexpr PrintArg(decltype(nullptr)) : kind(Kind::Text), number(0), text(nullptr) {}
  // Narrow strings and other pointers are not console text.
  PrintArg(const char*) = delete;
  PrintArg(const void*) = delete;
};

// Formats into out (capacity code units, no terminator written) and returns
// the number of code units produced, never more than capacity. A line end
// of the format becomes CR LF and is never split at the cut.
size_t FormatText(char16_t* out, size_t capacity, const char16_t* format, const PrintArg* args,
                  size_t argCount);

}  // namespace q64
