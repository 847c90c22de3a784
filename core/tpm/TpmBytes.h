// Big-endian fields of TPM command and response blocks, converted one by one.
// Readers take the offset of a field inside a buffer the caller owns and has
// sized for it.
#pragma once

#include <cstdint>

namespace q64 {

inline uint16_t ReadBe16(const uint8_t* bytes, uint32_t offset) {
  return static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

inline uint32_t ReadBe32(const uint8_t* bytes, uint32_t offset) {
  return static_cast<uint32_t>(bytes[offset]) << 24 | static_cast<uint32_t>(bytes[offset + 1]) << 16 |
         static_cast<uint32_t>(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

inline void WriteBe16(uint8_t* bytes, uint32_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<uint8_t>(value);
}

inline void WriteBe32(uint8_t* bytes, uint32_t offset, uint32_t value) {
  bytes[offset] = static_cast<uint8_t>(value >> 24);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 16);
  bytes[offset + 2] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 3] = static_cast<uint8_t>(value);
}

inline uint32_t ReadLe32(const uint8_t* bytes, uint32_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

inline uint16_t ReadLe16(const uint8_t* bytes, uint32_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// Both programs link memcpy and memset (the image has its own), and the
// compiler's forms of them beat a byte loop by far on 32 KiB buffers.
inline void CopyBytes(uint8_t* destination, const uint8_t* source, uint32_t length) {
  if (length != 0) __builtin_memcpy(destination, source, length);
}

inline void ZeroBytes(uint8_t* destination, uint32_t length) {
  if (length != 0) __builtin_memset(destination, 0, length);
}

}  // namespace q64
