#include "platforms/uefi/UefiPlatform.h"

#include "platforms/uefi/CpuOps.h"
#include "platforms/uefi/MsrAccess.h"

// Defined in Runtime.cpp; AllocateBuffer needs it to clear new pool memory.
extern "C" void* memset(void* destination, int value, size_t length);

namespace q64::uefi {
namespace {

constexpr uint16_t kPciConfigAddressPort = 0xCF8;
constexpr uint16_t kPciConfigDataPort = 0xCFC;

// Characters handed to OutputString per call, not counting the terminator.
constexpr size_t kConsoleChunk = 128;

// Builds the value for port 0xCF8: enable bit 31, then bus, device, function and a dword-aligned
// register. Bus 0, device 31, function 3, register 0x40 gives 0x8000FB40. Out-of-range parts are
// masked, not rejected: device 32 becomes device 0, and register 0x43 selects 0x40.
uint32_t PciConfigAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
  return 0x80000000u | (bus & 0xFF) << 16 | (device & 0x1F) << 11 | (function & 0x07) << 8 |
         (reg & 0xFC);
}

// One configuration cycle with interrupts off, so nothing else can move
// 0xCF8 between the address and data accesses, and with the address port
// handed back as it was found.
template <typename Access>
void PciConfigCycle(uint32_t address, Access access) {
  // Sampled before interrupts go off, so a caller that already runs with them disabled gets them
  // back disabled.
  const bool interruptsWereOn = (ReadFlags() & kFlagsInterruptEnable) != 0;
  DisableInterrupts();
  const uint32_t kept = InPort32(kPciConfigAddressPort);
  OutPort32(kPciConfigAddressPort, address);
  access();
  // Must come before interrupts are enabled again: code that was interrupted between its own
  // address and data accesses still expects its address in the port.
  OutPort32(kPciConfigAddressPort, kept);
  if (interruptsWereOn) EnableInterrupts();
}

// What an AP (or the ILP itself) needs to run a core routine through the
// firmware's EFIAPI procedure call.
struct ProcessorCall {
  Platform* platform;
  ProcessorRoutine routine;
  void* argument;
};

// MP services hand the started procedure a single untyped pointer, so platform, routine and
// argument travel together in one ProcessorCall and are unpacked here, on the target processor.
void EFIAPI ProcessorTrampoline(void* buffer) {
  auto* call = static_cast<ProcessorCall*>(buffer);
  call->routine(*call->platform, call->argument);
}

// The volatile access keeps the compiler from dropping, repeating or merging loads, which matters
// when the address is a device register rather than memory.
template <typename T>
T VolatileRead(uint64_t address) {
  return *reinterpret_cast<const volatile T*>(static_cast<uintptr_t>(address));
}

template <typename T>
void VolatileWrite(uint64_t address, T value) {
  *reinterpret_cast<volatile T*>(static_cast<uintptr_t>(address)) = value;
}

}  // namespace

// Reads BootServices right away, so systemTable must not be null. The handle and both tables are
// borrowed from the firmware and are not released here.
UefiPlatform::UefiPlatform(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable)
    : image_(image), st_(systemTable), bs_(systemTable->BootServices) {}

// Yields null when the firmware has no instance of the protocol. Nothing is cached here; callers
// that want to keep the pointer store it themselves.
void* UefiPlatform::Locate(const EFI_GUID& guid) {
  void* interface = nullptr;
  // LocateProtocol takes a non-const GUID pointer, hence the local copy.
  EFI_GUID copy = guid;
  if (bs_->LocateProtocol(&copy, nullptr, &interface) != EFI_SUCCESS) return nullptr;
  return interface;
}

// ---- Entry glue ----

bool UefiPlatform::OpenShellArguments(uint64_t* argc, const char16_t* const** argv) {
  EFI_GUID parametersGuid = kShellParametersGuid;
  void* interface = nullptr;
  // Opened on this image's own handle rather than located globally, because the arguments belong
  // to one particular image.
  if (bs_->OpenProtocol(image_, &parametersGuid, &interface, image_, nullptr,
                        EFI_OPEN_PROTOCOL_GET_PROTOCOL) == EFI_SUCCESS &&
      interface != nullptr) {
    // Remembered so that CloseShellArguments knows which protocol to close. The argument vector
    // handed out is the protocol's own and not a copy, so use it only before that close.
    shellParameters_ = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL*>(interface);
    *argc = shellParameters_->Argc;
    *argv = reinterpret_cast<const char16_t* const*>(shellParameters_->Argv);
    return true;
  }
  EFI_GUID interfaceGuid = kShellInterfaceGuid;
  interface = nullptr;
  if (bs_->OpenProtocol(image_, &interfaceGuid, &interface, image_, nullptr,
                        EFI_OPEN_PROTOCOL_GET_PROTOCOL) == EFI_SUCCESS &&
      interface != nullptr) {
    shellInterface_ = static_cast<EFI_SHELL_INTERFACE*>(interface);
    *argc = shellInterface_->Argc;
    *argv = reinterpret_cast<const char16_t* const*>(shellInterface_->Argv);
    return true;
  }
  return false;
}

void UefiPlatform::CloseShellArguments() {
  if (shellParameters_ != nullptr) {
    EFI_GUID guid = kShellParametersGuid;
    bs_->CloseProtocol(image_, &guid, image_, nullptr);
    // Cleared so that a second call, such as the one in ShellExit after an explicit close, does
    // not close the protocol again.
    shellParameters_ = nullptr;
  }
  if (shellInterface_ != nullptr) {
    EFI_GUID guid = kShellInterfaceGuid;
    bs_->CloseProtocol(image_, &guid, image_, nullptr);
    shellInterface_ = nullptr;
  }
}

// The arguments are closed first because nothing after Exit gets a chance to do it. No exit data
// is passed, only the status.
void UefiPlatform::ShellExit(uint32_t status) {
  CloseShellArguments();
  bs_->Exit(image_, status, 0, nullptr);
  // Exit does not return to a started image; should the firmware do so
  // anyway, there is nowhere sensible to continue.
  for (;;) CpuPause();
}

// ---- Shell services ----

void UefiPlatform::ShellEnablePageBreak() {
  if (auto* shell = static_cast<EFI_SHELL_PROTOCOL*>(Locate(kShellProtocolGuid))) {
    shell->EnablePageBreak();
    return;
  }
  auto* environment = static_cast<ShellEnvironment2Protocol*>(Locate(kShellEnvironmentGuid));
  // The interface carries a GUID of its own in SESGuid. It is called through only when that
  // matches, since another layout could hold a different function in this slot. With neither shell
  // found, the request is dropped silently.
  if (environment != nullptr && SameGuid(environment->SESGuid, kShellEnvironment2SignatureGuid)) {
    environment->EnablePageBreak(1, FALSE);
  }
}

namespace {

size_t NameLength(const char16_t* name) {
  size_t n = 0;
  while (name[n] != 0) ++n;
  return n;
}

// The last part of a path: what follows its last '\' or ':'.
const char16_t* BaseName(const char16_t* path) {
  const char16_t* base = path;
  for (const char16_t* p = path; *p != 0; ++p) {
    if (*p == u'\\' || *p == u':') base = p + 1;
  }
  return base;
}

constexpr uint32_t kFreeNameTries = 100;

}  // namespace

bool UefiPlatform::FileExists(const char16_t* name) {
  auto* shell = static_cast<EFI_SHELL_PROTOCOL*>(Locate(kShellProtocolGuid));
  if (shell == nullptr || name == nullptr || name[0] == 0) return false;
  SHELL_FILE_HANDLE file = nullptr;
  if (shell->OpenFileByName(reinterpret_cast<const CHAR16*>(name), &file, EFI_FILE_MODE_READ) !=
          EFI_SUCCESS ||
      file == nullptr) {
    return false;
  }
  shell->CloseFile(file);
  return true;
}

bool UefiPlatform::FolderMake(const char16_t* name) {
  auto* shell = static_cast<EFI_SHELL_PROTOCOL*>(Locate(kShellProtocolGuid));
  if (shell == nullptr || name == nullptr || name[0] == 0) return false;
  if (FileExists(name)) return true;
  SHELL_FILE_HANDLE folder = nullptr;
  if (shell->CreateFile(reinterpret_cast<const CHAR16*>(name), EFI_FILE_DIRECTORY, &folder) !=
          EFI_SUCCESS ||
      folder == nullptr) {
    return false;
  }
  return shell->CloseFile(folder) == EFI_SUCCESS;
}

bool UefiPlatform::ClockRead(EFI_TIME* time) {
  if (st_->RuntimeServices == nullptr) return false;
  return st_->RuntimeServices->GetTime(time, nullptr) == EFI_SUCCESS;
}

// name + suffix, and a number after it when that is taken too: a name in
// the same folder that no file has. Null when none is free or no memory.
static char16_t* FreeSiblingName(UefiPlatform& platform, const char16_t* name,
                                 const char16_t* suffix) {
  const size_t nameLength = NameLength(name);
  const size_t suffixLength = NameLength(suffix);
  auto* candidate = static_cast<char16_t*>(
      platform.AllocateBuffer((nameLength + suffixLength + 3) * sizeof(char16_t)));
  if (candidate == nullptr) return nullptr;
  for (size_t i = 0; i < nameLength; ++i) candidate[i] = name[i];
  for (size_t i = 0; i < suffixLength; ++i) candidate[nameLength + i] = suffix[i];
  char16_t* number = candidate + nameLength + suffixLength;
  for (uint32_t n = 0; n < kFreeNameTries; ++n) {
    if (n == 0) {
      number[0] = 0;
    } else if (n < 10) {
      number[0] = static_cast<char16_t>(u'0' + n);
      number[1] = 0;
    } else {
      number[0] = static_cast<char16_t>(u'0' + n / 10);
      number[1] = static_cast<char16_t>(u'0' + n % 10);
      number[2] = 0;
    }
    if (!platform.FileExists(candidate)) return candidate;
  }
  platform.FreeBuffer(candidate);
  return nullptr;
}

// Gives the open file the name newBase in its own folder (EFI_FILE_INFO
// with the new FileName, through SetFileInfo).
static bool RenameOpenFile(UefiPlatform& platform, EFI_BOOT_SERVICES* bs, EFI_SHELL_PROTOCOL* shell,
                           SHELL_FILE_HANDLE file, const char16_t* newBase) {
  EFI_FILE_INFO* info = shell->GetFileInfo(file);
  if (info == nullptr) return false;
  const size_t header = __builtin_offsetof(EFI_FILE_INFO, FileName);
  const size_t length = NameLength(newBase);
  const size_t size = header + (length + 1) * sizeof(CHAR16);
  auto* renamed = static_cast<EFI_FILE_INFO*>(platform.AllocateBuffer(size));
  bool ok = false;
  if (renamed != nullptr) {
    const auto* from = reinterpret_cast<const uint8_t*>(info);
    auto* to = reinterpret_cast<uint8_t*>(renamed);
    for (size_t i = 0; i < header; ++i) to[i] = from[i];
    renamed->Size = size;
    for (size_t i = 0; i <= length; ++i) renamed->FileName[i] = newBase[i];
    ok = shell->SetFileInfo(file, renamed) == EFI_SUCCESS;
    platform.FreeBuffer(renamed);
  }
  bs->FreePool(info);
  return ok;
}

// Opens the file name for writing and gives it the name newBase.
static bool RenameByName(UefiPlatform& platform, EFI_BOOT_SERVICES* bs, EFI_SHELL_PROTOCOL* shell,
                         const char16_t* name, const char16_t* newBase) {
  SHELL_FILE_HANDLE file = nullptr;
  if (shell->OpenFileByName(reinterpret_cast<const CHAR16*>(name), &file,
                            EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) != EFI_SUCCESS ||
      file == nullptr) {
    return false;
  }
  const bool renamed = RenameOpenFile(platform, bs, shell, file, newBase);
  const bool closed = shell->CloseFile(file) == EFI_SUCCESS;
  return renamed && closed;
}

static void DeleteByName(EFI_SHELL_PROTOCOL* shell, const char16_t* name) {
  SHELL_FILE_HANDLE file = nullptr;
  if (shell->OpenFileByName(reinterpret_cast<const CHAR16*>(name), &file,
                            EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) == EFI_SUCCESS &&
      file != nullptr) {
    shell->DeleteFile(file);
  }
}

bool UefiPlatform::FileSaveWhole(const char16_t* name, const uint8_t* data, uint64_t size,
                                 bool replace) {
  auto* shell = static_cast<EFI_SHELL_PROTOCOL*>(Locate(kShellProtocolGuid));
  if (shell == nullptr || name == nullptr || name[0] == 0) return false;
  const bool exists = FileExists(name);
  if (exists && !replace) return false;

  // 1. The whole new file under a name no file has, flushed.
  char16_t* temporary = FreeSiblingName(*this, name, u".q64new");
  if (temporary == nullptr) return false;
  SHELL_FILE_HANDLE file = nullptr;
  if (shell->OpenFileByName(reinterpret_cast<const CHAR16*>(temporary), &file,
                            EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE) !=
          EFI_SUCCESS ||
      file == nullptr) {
    FreeBuffer(temporary);
    return false;
  }
  uint64_t total = 0;
  EFI_STATUS status = EFI_SUCCESS;
  while (total < size) {
    UINTN chunk = size - total;
    status = shell->WriteFile(file, &chunk, const_cast<uint8_t*>(data + total));
    if (status != EFI_SUCCESS || chunk == 0) break;
    total += chunk;
  }
  if (status == EFI_SUCCESS && total == size) status = shell->FlushFile(file);
  if (status != EFI_SUCCESS || total != size) {
    shell->DeleteFile(file);  // closes it too
    FreeBuffer(temporary);
    return false;
  }

  // 2. The old file, when there is one, steps aside under a backup name.
  char16_t* backup = nullptr;
  if (exists) {
    backup = FreeSiblingName(*this, name, u".q64old");
    if (backup == nullptr || !RenameByName(*this, bs_, shell, name, BaseName(backup))) {
      shell->DeleteFile(file);
      FreeBuffer(backup);
      FreeBuffer(temporary);
      return false;
    }
  }

  // 3. The new file takes the name; should that fail, the old one gets it back.
  if (!RenameOpenFile(*this, bs_, shell, file, BaseName(name))) {
    shell->DeleteFile(file);
    if (backup != nullptr) RenameByName(*this, bs_, shell, backup, BaseName(name));
    FreeBuffer(backup);
    FreeBuffer(temporary);
    return false;
  }
  const bool closed = shell->CloseFile(file) == EFI_SUCCESS;

  // 4. The backup goes once the new file is in place; should closing have
  // failed, it stays, so nothing is lost.
  if (backup != nullptr && closed) DeleteByName(shell, backup);
  FreeBuffer(backup);
  FreeBuffer(temporary);
  return closed;
}

// Both outputs are cleared first, so a failure leaves null and 0. On success the caller owns the
// buffer and returns it through FreeBuffer.
FileReadStatus UefiPlatform::FileReadAll(const char16_t* name, uint8_t** data, uint64_t* size) {
  *data = nullptr;
  *size = 0;
  auto* shell = static_cast<EFI_SHELL_PROTOCOL*>(Locate(kShellProtocolGuid));
  if (shell == nullptr || name == nullptr) return FileReadStatus::CannotOpen;

  SHELL_FILE_HANDLE file = nullptr;
  if (shell->OpenFileByName(reinterpret_cast<const CHAR16*>(name), &file, EFI_FILE_MODE_READ) !=
          EFI_SUCCESS ||
      file == nullptr) {
    return FileReadStatus::CannotOpen;
  }
  UINT64 fileSize = 0;
  // A file whose size cannot be learned is reported as CannotOpen; ReadError is kept for failures
  // while reading the contents.
  if (shell->GetFileSize(file, &fileSize) != EFI_SUCCESS) {
    shell->CloseFile(file);
    return FileReadStatus::CannotOpen;
  }
  // One spare byte keeps an empty file's buffer a real allocation.
  auto* buffer = static_cast<uint8_t*>(AllocateBuffer(fileSize + 1));
  // For UINT64_MAX the added byte wraps the request to 0, which the pool may grant, so that size
  // is refused explicitly and any buffer is given back.
  if (fileSize == UINT64_MAX || buffer == nullptr) {
    if (buffer != nullptr) FreeBuffer(buffer);
    shell->CloseFile(file);
    return FileReadStatus::NoMemory;
  }
  // ReadFile may deliver less than asked; keep reading until the size is
  // reached or the file has nothing more to give.
  UINT64 total = 0;
  EFI_STATUS status = EFI_SUCCESS;
  while (total < fileSize) {
    UINTN chunk = fileSize - total;
    status = shell->ReadFile(file, &chunk, buffer + total);
    if (status != EFI_SUCCESS || chunk == 0) break;
    total += chunk;
  }
  shell->CloseFile(file);
  // Also catches a file that ends before its reported size: the zero-byte read leaves the loop
  // with a success status but a short total.
  if (status != EFI_SUCCESS || total != fileSize) {
    FreeBuffer(buffer);
    return FileReadStatus::ReadError;
  }
  *data = buffer;
  *size = fileSize;
  return FileReadStatus::Ok;
}

// ---- Memory ----

void* UefiPlatform::AllocateBuffer(uint64_t size) {
  void* buffer = nullptr;
  if (bs_->AllocatePool(EfiLoaderData, size, &buffer) != EFI_SUCCESS || buffer == nullptr) {
    return nullptr;
  }
  // AllocatePool leaves old contents in place. Clearing them gives callers zeroed memory, and the
  // spare byte behind a file's data reads as 0.
  memset(buffer, 0, size);
  return buffer;
}

void UefiPlatform::FreeBuffer(void* buffer) {
  if (buffer != nullptr) bs_->FreePool(buffer);
}

// ---- Console ----

void UefiPlatform::ConsoleWrite(const char16_t* text, size_t length) {
  // The text comes with a length and need not be terminated, while OutputString wants a
  // terminator, so it is copied piecewise into this buffer.
  CHAR16 chunk[kConsoleChunk + 1];
  size_t done = 0;
  while (done < length) {
    // 300 characters go out as 128, 128 and 44.
    size_t count = length - done < kConsoleChunk ? length - done : kConsoleChunk;
    for (size_t i = 0; i < count; ++i) chunk[i] = text[done + i];
    chunk[count] = 0;
    st_->ConOut->OutputString(st_->ConOut, chunk);
    done += count;
  }
}

bool UefiPlatform::LocateTextOutput() {
  // Only a successful lookup is remembered; after a failure the next call searches again.
  if (textOutput_ == nullptr) {
    textOutput_ = static_cast<SIMPLE_TEXT_OUTPUT_INTERFACE*>(Locate(kSimpleTextOutputGuid));
  }
  return textOutput_ != nullptr;
}

void UefiPlatform::ConsoleSetAttribute(uint32_t attribute) {
  // Ignored until LocateTextOutput has succeeded. ConsoleWrite does not depend on that, as it uses
  // the system table's ConOut.
  if (textOutput_ != nullptr) textOutput_->SetAttribute(textOutput_, attribute);
}

// ---- MP services ----

bool UefiPlatform::MpLocate(MpProtocol protocol) {
  // The two protocols are cached separately, and any value other than Pi selects the framework
  // one.
  if (protocol == MpProtocol::Pi) {
    if (piMp_ == nullptr) piMp_ = static_cast<PiMpServicesProtocol*>(Locate(kPiMpServicesGuid));
    return piMp_ != nullptr;
  }
  if (frameworkMp_ == nullptr) {
    frameworkMp_ = static_cast<FrameworkMpServicesProtocol*>(Locate(kFrameworkMpServicesGuid));
  }
  return frameworkMp_ != nullptr;
}

// Needs an earlier successful MpLocate for the same protocol. The count is written only on
// success, and it includes disabled processors: the enabled count is fetched but dropped.
EfiStatus UefiPlatform::ProcessorCount(MpProtocol protocol, uint64_t* count) {
  UINTN total = 0;
  EFI_STATUS status;
  if (protocol == MpProtocol::Pi) {
    if (piMp_ == nullptr) return kEfiNotFound;
    UINTN enabled = 0;
    status = piMp_->GetNumberOfProcessors(piMp_, &total, &enabled);
  } else {
    if (frameworkMp_ == nullptr) return kEfiNotFound;
    status = frameworkMp_->GetGeneralMPInfo(frameworkMp_, &total, nullptr, nullptr, nullptr,
                                            nullptr);
  }
  if (status == EFI_SUCCESS) *count = total;
  return status;
}

// Follows the same rules as ProcessorCount: not-found before MpLocate, and index left untouched on
// failure.
EfiStatus UefiPlatform::CurrentProcessorIndex(MpProtocol protocol, uint64_t* index) {
  UINTN number = 0;
  EFI_STATUS status;
  if (protocol == MpProtocol::Pi) {
    if (piMp_ == nullptr) return kEfiNotFound;
    status = piMp_->WhoAmI(piMp_, &number);
  } else {
    if (frameworkMp_ == nullptr) return kEfiNotFound;
    status = frameworkMp_->WhoAmI(frameworkMp_, &number);
  }
  if (status == EFI_SUCCESS) *index = number;
  return status;
}

EfiStatus UefiPlatform::RunOnProcessor(MpProtocol protocol, uint64_t n, ProcessorRoutine routine,
                                       void* argument) {
  if (routine == nullptr) return kEfiInvalidParameter;
  // May live on this stack frame because the null wait event makes StartupThisAP block until the
  // routine has returned.
  ProcessorCall call{this, routine, argument};
  // The routine reads MSRs on the other processor, which cannot register a
  // handler itself; hold the #GP window open for the whole call.
  MsrFaultWindow window(CpuArch());
  EfiStatus status = kEfiNotFound;
  // Raised before the start so that MsrRead and MsrWrite on the other processor go straight to the
  // raw access. Checking the window alone would not do: if registration was refused, they would
  // try to open one there.
  dispatching_ = true;
  if (protocol == MpProtocol::Pi) {
    if (piMp_ != nullptr)
      status = piMp_->StartupThisAP(piMp_, ProcessorTrampoline, n, nullptr, 0, &call, nullptr);
  } else if (frameworkMp_ != nullptr) {
    status = frameworkMp_->StartupThisAP(frameworkMp_, ProcessorTrampoline, n, nullptr, 0, &call);
  }
  dispatching_ = false;
  return status;
}

// ---- TPM ----

bool UefiPlatform::TcgLocate() {
  if (tcg_ == nullptr) tcg_ = static_cast<TcgProtocol*>(Locate(kTcgGuid));
  return tcg_ != nullptr;
}

EfiStatus UefiPlatform::TcgPassThrough(const uint8_t* command, uint32_t commandSize,
                                       uint8_t* response, uint32_t responseSize) {
  // The returned status is the firmware's, about delivering the command; the TPM's own result code
  // is inside the response.
  if (tcg_ == nullptr) return kEfiNotFound;
  return tcg_->PassThroughToTpm(tcg_, commandSize, const_cast<UINT8*>(command), responseSize,
                                response);
}

bool UefiPlatform::Tcg2Locate() {
  if (tcg2_ == nullptr) tcg2_ = static_cast<Tcg2Protocol*>(Locate(kTcg2Guid));
  return tcg2_ != nullptr;
}

EfiStatus UefiPlatform::Tcg2SubmitCommand(const uint8_t* command, uint32_t commandSize,
                                          uint8_t* response, uint32_t responseSize) {
  if (tcg2_ == nullptr) return kEfiNotFound;
  return tcg2_->SubmitCommand(tcg2_, commandSize, const_cast<UINT8*>(command), responseSize,
                              response);
}

// ---- System table ----

bool UefiPlatform::ConfigTableFind(const Guid& guid, uint64_t* address) {
  // The first matching entry wins. Without a match, address keeps its old value.
  for (UINTN i = 0; i < st_->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = st_->ConfigurationTable[i];
    const EFI_GUID& vendor = entry.VendorGuid;
    // The two GUID types are distinct, so they are compared field by field, with the eight
    // trailing bytes checked only if the rest agrees.
    bool same = vendor.Data1 == guid.Data1 && vendor.Data2 == guid.Data2 &&
                vendor.Data3 == guid.Data3;
    for (int b = 0; same && b < 8; ++b) same = vendor.Data4[b] == guid.Data4[b];
    if (same) {
      *address = reinterpret_cast<uint64_t>(entry.VendorTable);
      return true;
    }
  }
  return false;
}

void UefiPlatform::StallMicroseconds(uint64_t microseconds) { bs_->Stall(microseconds); }

// ---- Physical memory: identity-mapped, one access of the named width ----

uint8_t UefiPlatform::PhysRead8(uint64_t address) { return VolatileRead<uint8_t>(address); }
uint16_t UefiPlatform::PhysRead16(uint64_t address) { return VolatileRead<uint16_t>(address); }
uint32_t UefiPlatform::PhysRead32(uint64_t address) { return VolatileRead<uint32_t>(address); }
uint64_t UefiPlatform::PhysRead64(uint64_t address) { return VolatileRead<uint64_t>(address); }

void UefiPlatform::PhysReadBlock(uint64_t address, void* destination, uint64_t length) {
  auto* out = static_cast<uint8_t*>(destination);
  // Byte accesses put no alignment demand on address or length. Registers that need a wider access
  // should go through PhysRead32 or its siblings.
  for (uint64_t i = 0; i < length; ++i) out[i] = VolatileRead<uint8_t>(address + i);
}

void UefiPlatform::PhysWrite8(uint64_t address, uint8_t value) {
  VolatileWrite<uint8_t>(address, value);
}

void UefiPlatform::PhysWrite32(uint64_t address, uint32_t value) {
  VolatileWrite<uint32_t>(address, value);
}

// ---- Processor ----

CpuArchProtocol* UefiPlatform::CpuArch() {
  // The flag, not the pointer, records the lookup, so a missing protocol is not searched for again
  // at each MSR access.
  if (!cpuArchLooked_) {
    cpuArch_ = static_cast<CpuArchProtocol*>(Locate(kCpuArchGuid));
    cpuArchLooked_ = true;
  }
  return cpuArch_;
}

// With the handler in place, an unimplemented MSR reads as 0; only a change in MsrFaultCount tells
// that from a real 0.
uint64_t UefiPlatform::MsrRead(uint32_t index) {
  // On another processor (inside RunOnProcessor) no boot service may be
  // called: the ILP holds the window open for it. On the ILP itself, open
  // one for this access.
  if (dispatching_ || MsrFaultWindow::Open()) return RawMsrRead(index);
  // Lives until the read has finished. If it could not register, the read still takes place,
  // without the handler.
  MsrFaultWindow window(CpuArch());
  return RawMsrRead(index);
}

// Takes the same path as MsrRead. A write the handler steps over is lost without any sign to the
// caller except the fault count.
void UefiPlatform::MsrWrite(uint32_t index, uint64_t value) {
  if (dispatching_ || MsrFaultWindow::Open()) {
    RawMsrWrite(index, value);
    return;
  }
  MsrFaultWindow window(CpuArch());
  RawMsrWrite(index, value);
}

CpuidResult UefiPlatform::CpuidQuery(uint32_t leaf, uint32_t subLeaf) { return Cpuid(leaf, subLeaf); }
uint64_t UefiPlatform::Cr4Read() { return ReadCr4(); }
void UefiPlatform::Cr4Write(uint64_t value) { WriteCr4(value); }
uint32_t UefiPlatform::GetsecLeaf(uint32_t leaf) { return Getsec(leaf); }
void UefiPlatform::CpuPause() { Pause(); }

uint32_t UefiPlatform::PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function,
                                       uint32_t reg) {
  uint32_t value = 0;
  PciConfigCycle(PciConfigAddress(bus, device, function, reg),
                 [&] { value = InPort32(kPciConfigDataPort); });
  return value;
}

// Replaces the whole dword. Changing one field takes a PciConfigRead32 first, and the two are
// separate cycles with interrupts possibly on in between.
void UefiPlatform::PciConfigWrite32(uint32_t bus, uint32_t device, uint32_t function,
                                    uint32_t reg, uint32_t value) {
  PciConfigCycle(PciConfigAddress(bus, device, function, reg),
                 [&] { OutPort32(kPciConfigDataPort, value); });
}

}  // namespace q64::uefi
