// A bounded little-endian reader over a private copy (ACM image, table copy,
// TPM response). Nothing it returns comes from outside the copy: a field
// that does not fit reads as 0, and Has() tells callers beforehand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q64 {

struct ByteView {
  const uint8_t* Data;
  uint64_t Size;

  // Written so that neither operand can overflow.
  constexpr bool Has(uint64_t offset, uint64_t length) const {
    return Data != nullptr && length <= Size && offset <= Size - length;
  }

  constexpr uint64_t ReadLe(uint64_t offset, uint32_t width) const {
    if (!Has(offset, width)) return 0;
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(Data[offset + i]) << (8 * i);
    return value;
  }

  constexpr uint8_t U8(uint64_t offset) const { return static_cast<uint8_t>(ReadLe(offset, 1)); }
  constexpr uint16_t U16(uint64_t offset) const {
    return static_cast<uint16_t>(ReadLe(offset, 2));
  }
  constexpr uint32_t U32(uint64_t offset) const {
    return static_cast<uint32_t>(ReadLe(offset, 4));
  }
  constexpr uint64_t U64(uint64_t offset) const { return ReadLe(offset, 8); }

  // The bytes at offset, or null when they do not all fit.
  constexpr const uint8_t* Bytes(uint64_t offset, uint64_t length) const {
    return Has(offset, length) ? Data + offset : nullptr;
  }
};

}  // namespace q64
