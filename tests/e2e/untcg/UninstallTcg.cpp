// Q64NOTCG.efi: uninstalls every instance of the firmware's TCG protocol
// (TPM 1.2), so that programs started after it in the same shell session
// find no TCG protocol and drive the TPM's TIS registers themselves. The
// TPM and the firmware driver stay as they were; only the interface goes.
// Prints one line, "NOTCG uninstalled N" or "NOTCG failed <status>", and
// returns EFI_SUCCESS only when at least one instance was uninstalled and
// none is left.
#include "platforms/uefi/EfiProtocols.h"
#include "platforms/uefi/UefiPlatform.h"

namespace {

using namespace q64;
using namespace q64::uefi;

void Print(Platform& p, const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  p.ConsoleWrite(text, n);
}

void PrintHex(Platform& p, uint64_t value) {
  char16_t out[20] = u"0x";
  char16_t digits[16];
  int n = 0;
  do {
    digits[n++] = u"0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  int k = 2;
  while (n) out[k++] = digits[--n];
  out[k] = 0;
  Print(p, out);
}

EFI_STATUS Fail(Platform& p, EFI_STATUS status) {
  Print(p, u"NOTCG failed ");
  PrintHex(p, status);
  Print(p, u"\r\n");
  return EFI_SUCCESS == status ? EFI_NOT_FOUND : status;
}

}  // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE self, EFI_SYSTEM_TABLE* st) {
  UefiPlatform platform(self, st);
  EFI_BOOT_SERVICES* bs = st->BootServices;
  EFI_GUID guid = kTcgGuid;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = bs->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles);
  if (EFI_ERROR(status)) return Fail(platform, status);
  UINTN removed = 0;
  for (UINTN i = 0; i < count && !EFI_ERROR(status); ++i) {
    void* instance = nullptr;
    status = bs->HandleProtocol(handles[i], &guid, &instance);
    if (!EFI_ERROR(status)) status = bs->UninstallProtocolInterface(handles[i], &guid, instance);
    if (!EFI_ERROR(status)) ++removed;
  }
  bs->FreePool(handles);
  if (EFI_ERROR(status)) return Fail(platform, status);
  void* left = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(&guid, nullptr, &left))) return Fail(platform, EFI_ACCESS_DENIED);
  Print(platform, u"NOTCG uninstalled ");
  PrintHex(platform, removed);
  Print(platform, u"\r\n");
  return removed != 0 ? EFI_SUCCESS : Fail(platform, EFI_NOT_FOUND);
}
