// Q64TIMER.efi <image> [arguments...]: runs another shell application from
// the current directory's volume with the given arguments and prints how
// long it ran from its entry point to its exit, measured with the TSC
// calibrated against the firmware's Stall:
//   Q64TIME status=0x0 tsc=123456 us=4567
// The child gets a Shell Parameters protocol built from this program's own
// (same standard handles, arguments shifted by one), so it behaves as if
// the shell had started it; its image loading is outside the measurement.
#include "platforms/uefi/CpuOps.h"
#include "platforms/uefi/UefiPlatform.h"

namespace {

using namespace q64;
using namespace q64::uefi;

void Print(Platform& p, const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  p.ConsoleWrite(text, n);
}

void PrintNumber(Platform& p, uint64_t value, bool hex) {
  char16_t digits[24];
  int n = 0;
  const uint64_t base = hex ? 16 : 10;
  do {
    digits[n++] = u"0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  char16_t out[26];
  int k = 0;
  while (n) out[k++] = digits[--n];
  out[k] = 0;
  Print(p, out);
}

}  // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE self, EFI_SYSTEM_TABLE* st) {
  UefiPlatform platform(self, st);
  EFI_BOOT_SERVICES* bs = st->BootServices;
  EFI_GUID parametersGuid = kShellParametersGuid;
  EFI_SHELL_PARAMETERS_PROTOCOL* own = nullptr;
  if (bs->OpenProtocol(self, &parametersGuid, reinterpret_cast<void**>(&own), self, nullptr,
                       EFI_OPEN_PROTOCOL_GET_PROTOCOL) != EFI_SUCCESS ||
      own->Argc < 2) {
    Print(platform, u"usage: Q64TIMER.efi <image> [arguments...]\r\n");
    return EFI_INVALID_PARAMETER;
  }
  uint8_t* image = nullptr;
  uint64_t size = 0;
  if (platform.FileReadAll(reinterpret_cast<const char16_t*>(own->Argv[1]), &image, &size) !=
      FileReadStatus::Ok) {
    Print(platform, u"Q64TIME cannot read the image\r\n");
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE child = nullptr;
  EFI_STATUS status = bs->LoadImage(FALSE, self, nullptr, image, size, &child);
  platform.FreeBuffer(image);
  if (status != EFI_SUCCESS) {
    Print(platform, u"Q64TIME LoadImage failed\r\n");
    return status;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL childParameters = *own;
  childParameters.Argv = own->Argv + 1;
  childParameters.Argc = own->Argc - 1;
  bs->InstallProtocolInterface(&child, &parametersGuid, EFI_NATIVE_INTERFACE, &childParameters);

  // TSC ticks per microsecond, from a 100 ms Stall.
  const uint64_t c0 = ReadTsc();
  bs->Stall(100000);
  const uint64_t ticksPerUs = (ReadTsc() - c0) / 100000;

  UINTN exitDataSize = 0;
  const uint64_t t0 = ReadTsc();
  status = bs->StartImage(child, &exitDataSize, nullptr);
  const uint64_t t1 = ReadTsc();
  bs->UninstallProtocolInterface(child, &parametersGuid, &childParameters);

  Print(platform, u"\r\nQ64TIME status=0x");
  PrintNumber(platform, status, true);
  Print(platform, u" tsc=");
  PrintNumber(platform, t1 - t0, false);
  Print(platform, u" us=");
  PrintNumber(platform, ticksPerUs ? (t1 - t0) / ticksPerUs : 0, false);
  Print(platform, u"\r\n");
  bs->CloseProtocol(self, &parametersGuid, self, nullptr);
  return EFI_SUCCESS;
}
