#include "acm/Acm.h"
#include "acm/AcmFormat.h"

namespace q64 {
namespace {

using namespace acm;

// The recognition rule of a module header at a page address.
bool HoldsModule(Platform& platform, uint64_t address) {
  return platform.PhysRead32(address + kModuleType) == kModuleTypeChipset &&
         platform.PhysRead32(address + kModuleVendor) == kModuleVendorId;
}

// Visits the pages of the flash window from the top down until visit
// returns false.
template <typename Visit>
void WalkFlashWindow(Platform& platform, Visit visit) {
  for (uint64_t page = kFlashScanTop; page > kFlashScanFloor; page -= kFlashPage) {
    if (HoldsModule(platform, page) && !visit(page)) return;
  }
}

}  // namespace

uint32_t FindFlashAcms(Platform& platform, AcmList& list, FlashBiosAcmList& flash,
                       CheckResults& results) {
  list.FromFlash = true;
  uint32_t status = kStatusSuccess;
  WalkFlashWindow(platform, [&](uint64_t page) {
    // Size x 4 in full width, and never past the top of the window: what
    // lies above 4 GiB is not flash.
    uint64_t length = static_cast<uint64_t>(platform.PhysRead32(page + kSize)) * 4;
    if (length > kFlashWindowEnd - page) length = kFlashWindowEnd - page;
    auto* copy = static_cast<uint8_t*>(platform.AllocateBuffer(length == 0 ? 1 : length));
    if (copy == nullptr) {
      status = kStatusNoMemory;
      return false;
    }
    list.Image[list.Count] = copy;
    list.ImageSize[list.Count] = length;
    list.FlashAddress[list.Count] = page;
    platform.PhysReadBlock(page, copy, length);
    flash.Address[list.Count] = page;
    ++list.Count;
    return list.Count < kMaxAcms;
  });
  flash.Count = list.Count;
  if (status != kStatusSuccess) return status;
  if (list.Count == 0) results.Warnings |= kWarnNoBiosAcm;
  return kStatusSuccess;
}

// The Check results record is part of the operation's interface, as for
// FindFlashAcms, but a module from a file raises no warning of its own.
uint32_t LoadAcmFile(Platform& platform, AcmList& list, const char16_t* fileName,
                     CheckResults& /*results*/) {
  list.FileName[0] = 0;
  if (fileName == nullptr) return kStatusAcmFileOpen;
  size_t n = 0;
  for (; n + 1 < kAcmFileNameChars && fileName[n] != 0; ++n) list.FileName[n] = fileName[n];
  list.FileName[n] = 0;
  if (fileName[n] != 0) return kStatusAcmFileOpen;  // the kept name would name another file

  uint8_t* data = nullptr;
  uint64_t size = 0;
  switch (platform.FileReadAll(fileName, &data, &size)) {
    case FileReadStatus::Ok:
      break;
    case FileReadStatus::CannotOpen:
      return kStatusAcmFileOpen;
    case FileReadStatus::NoMemory:
      return kStatusNoMemory;
    case FileReadStatus::ReadError:
      return kStatusAcmFileRead;
  }
  list.Image[list.Count] = data;
  list.ImageSize[list.Count] = size;
  ++list.Count;
  return kStatusSuccess;
}

void ScanFlashAcmAddresses(Platform& platform, FlashBiosAcmList& flash) {
  flash = FlashBiosAcmList{};
  WalkFlashWindow(platform, [&](uint64_t page) {
    flash.Address[flash.Count++] = page;
    return flash.Count < kMaxAcms;
  });
}

void ReleaseAcms(Platform& platform, AcmList& list, FlashBiosAcmList& flash) {
  for (uint64_t i = 0; i < list.Count && i < kMaxAcms; ++i) {
    uint8_t** owned[] = {&list.Image[i], &list.PublicKeyHash[i], &list.ModuleHash[i]};
    for (uint8_t** buffer : owned) {
      if (*buffer != nullptr) platform.FreeBuffer(*buffer);
      *buffer = nullptr;
    }
    flash.Address[i] = 0;
  }
}

void FillFlashAcmList(Platform& platform, const AcmList& list, FlashBiosAcmList& flash) {
  if (!list.FromFlash) ScanFlashAcmAddresses(platform, flash);
}

}  // namespace q64
