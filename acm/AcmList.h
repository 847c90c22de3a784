// The Flash BIOS ACM list: the physical addresses of the BIOS ACM headers
// found in the flash window below 4 GiB, highest address first. The ACM
// collection fills it in every run; the TPM checks read the headers at these
// addresses straight from flash.
#pragma once

#include <cstdint>

namespace q64 {

inline constexpr uint64_t kFlashBiosAcmSlots = 2;

struct FlashBiosAcmList {
  uint64_t Address[kFlashBiosAcmSlots];
  uint64_t Count;  // 0..2
};

}  // namespace q64
