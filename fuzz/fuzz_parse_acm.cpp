// ACM headers and their chipset and processor ID lists, called directly: the
// fuzz bytes after the first are one module. First byte, bit 0: it is the
// file given with -a; else it lies in the flash window at 0xFFFE0000 (the
// rest of the window reads as erased flash) and the flash scan finds it.
// It is shown in the "AC Module" section, verified against fixed platform
// facts, its verdicts shown, and released.
#include <cstring>

#include "acm/Acm.h"
#include "acm/AcmFormat.h"
#include "cpu/Processors.h"
#include "fuzz/MiniPlatform.h"

namespace {

using namespace q64;

constexpr uint64_t kModuleAddress = 0xFFFE0000;
constexpr size_t kMaxModule = acm::kFlashWindowEnd - kModuleAddress;

// The facts of the platform the reference BIOS ACM was made for, so that
// mutations of it reach the matching paths as well as the mismatches.
AcmPlatformFacts Facts() {
  AcmPlatformFacts facts{};
  facts.IlpSignature = 0x000506E3;
  facts.PlatformId = uint64_t{1} << 50;
  facts.Didvid = uint64_t{1} << 32 | 0x1E51u << 16 | 0xB002;
  facts.AuxFirstWord = 0xFFFFFFFF;
  facts.SinitMinVer = 0;
  facts.SinitVersionWarning = true;
  for (size_t i = 0; i < kAcmDigestBytes; ++i) facts.PublicKey[i] = static_cast<uint8_t>(i);
  return facts;
}

void Examine(fuzz::MiniPlatform& platform, AcmList& list, FlashBiosAcmList& flash,
             CheckResults& results) {
  static const AcmPlatformFacts facts = Facts();
  ProcessorTable processors{};
  ShowAcmSection(platform, list, processors, 0);
  if (VerifyAcms(platform, list, facts, results) == kStatusSuccess) ShowAcmVerdicts(platform, list);
  ReleaseAcms(platform, list, flash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxModule + 1) return -1;
  const bool file = (data[0] & 1) != 0;
  const uint8_t* module = data + 1;
  const size_t length = size - 1;
  fuzz::MiniPlatform& platform = fuzz::FreshPlatform();
  AcmList list{};
  FlashBiosAcmList flash{};
  CheckResults results{};
  uint32_t status;
  if (file) {
    platform.SetFile(module, length);
    status = LoadAcmFile(platform, list, u"fs0:\\acm.bin", results);
  } else {
    platform.Map(kModuleAddress, module, length);
    platform.Map(kModuleAddress + length, nullptr, kMaxModule - length, 0xFF);
    platform.Map(acm::kFlashScanFloor, nullptr, kModuleAddress - acm::kFlashScanFloor, 0xFF);
    status = FindFlashAcms(platform, list, flash, results);
  }
  if (status == kStatusSuccess) Examine(platform, list, flash, results);
  platform.CheckPoolEmpty("after the modules were released");
  return 0;
}
