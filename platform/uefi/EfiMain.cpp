// Entry point of QUORLIN64.efi. gnu-efi's crt0 relocates the image and
// calls efi_main with the System V convention.
#include "app/Driver.h"
#include "platform/uefi/UefiPlatform.h"

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable) {
  q64::uefi::UefiPlatform platform(image, systemTable);
  uint64_t argc = 0;
  const char16_t* const* argv = nullptr;
  if (!platform.OpenShellArguments(&argc, &argv)) {
    // Not started by a shell: there is no argument vector to run on.
    return EFI_UNSUPPORTED;
  }
  const uint64_t result = q64::DriverMain(platform, argc, argv, q64::CurrentBuildStamp());
  platform.CloseShellArguments();
  return result;
}
