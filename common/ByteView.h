// A bounded little-endian reader over a copy of untrusted bytes (an ACPI
// table, a module image, a TPM response). No accessor reads outside the
// view, and the range checks are written so that they cannot overflow.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q64 {

struct ByteView {
  const uint8_t* Data = nullptr;
  uint64_t Size = 0;

  // True when [offset, offset + length) lies inside the view.
  constexpr bool Contains(uint64_t offset, uint64_t length) const {
    return length <= Size && offset <= Size - length;
  }

  // The bytes [offset, offset + length), or an empty view when they do not
  // all lie inside this one.
  constexpr ByteView Sub(uint64_t offset, uint64_t length) const {
    if (!Contains(offset, length)) return ByteView{};
    return ByteView{Data + offset, length};
  }

  // From offset to the end of the view (empty when offset is past it).
  constexpr ByteView From(uint64_t offset) const {
    if (offset > Size) return ByteView{};
    return ByteView{Data + offset, Size - offset};
  }

  // Each returns false, leaving *value untouched, when the field does not
  // lie wholly inside the view.
  constexpr bool ReadU8(uint64_t offset, uint8_t* value) const {
    if (!Contains(offset, 1)) return false;
    *value = Data[offset];
    return true;
  }
  constexpr bool ReadU16Le(uint64_t offset, uint16_t* value) const {
    uint64_t v = 0;
    if (!ReadLe(offset, 2, &v)) return false;
    *value = static_cast<uint16_t>(v);
    return true;
  }
  constexpr bool ReadU32Le(uint64_t offset, uint32_t* value) const {
    uint64_t v = 0;
    if (!ReadLe(offset, 4, &v)) return false;
    *value = static_cast<uint32_t>(v);
    return true;
  }
  constexpr bool ReadU64Le(uint64_t offset, uint64_t* value) const {
    return ReadLe(offset, 8, value);
  }

 private:
  constexpr bool ReadLe(uint64_t offset, uint32_t width, uint64_t* value) const {
    if (!Contains(offset, width)) return false;
    uint64_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(Data[offset + i]) << (8 * i);
    *value = v;
    return true;
  }
};

}  // namespace q64
