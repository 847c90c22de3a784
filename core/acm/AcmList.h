// The ACM list (the modules the run examines) and the Flash BIOS ACM list
// (the addresses of the BIOS ACMs present in flash, read by the TPM checks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace q64 {

inline constexpr uint64_t kMaxAcms = 2;  // modules the ACM list holds
inline constexpr size_t kAcmDigestBytes = 32;

// Room for the ACM file name given after -a, terminator included.
inline constexpr size_t kAcmFileNameChars = 200;

struct AcmList {
  uint64_t Count;
  uint8_t* Image[kMaxAcms];         // private copy, AllocateBuffer
  uint64_t ImageSize[kMaxAcms];     // bytes held in Image
  uint64_t FlashAddress[kMaxAcms];  // header address, modules found in flash
  uint8_t* PublicKeyHash[kMaxAcms];  // 32 bytes once verified, else null
  uint8_t* ModuleHash[kMaxAcms];     // 32 bytes once verified, else null
  uint64_t AcmErrorsMask[kMaxAcms];
  bool FromFlash;
  // The name given after -a, kept whole: it is what the module was loaded
  // from, and the command line already bounds it.
  char16_t FileName[kAcmFileNameChars];
};

inline constexpr uint64_t kFlashBiosAcmSlots = 2;

// The Flash BIOS ACM list: the physical addresses of the BIOS ACM headers
// found in the flash window below 4 GiB, highest address first. The ACM
// collection fills it in every run; the TPM checks read the headers at these
// addresses straight from flash.
struct FlashBiosAcmList {
  uint64_t Address[kFlashBiosAcmSlots];
  uint64_t Count;  // 0..2
};

}  // namespace q64
