// Firmware interfaces the program uses beyond what gnu-efi declares: the
// multiprocessor, CPU architecture, TCG and older shell protocols. Layouts
// and GUIDs are those of the public specifications named at each one.
#pragma once

extern "C" {
#include <efi.h>
#include <efishell.h>
#include <efishellintf.h>
}

namespace q64::uefi {

// ---- MP services, UEFI PI 1.x Vol. 2, section 13.4 ----
inline constexpr EFI_GUID kPiMpServicesGuid = {
    0x3FDDA605, 0xA76E, 0x4F46, {0xAD, 0x29, 0x12, 0xF4, 0x53, 0x1B, 0x3D, 0x08}};

using EfiApProcedure = void(EFIAPI*)(void* argument);

struct PiMpServicesProtocol {
  EFI_STATUS(EFIAPI* GetNumberOfProcessors)
  (PiMpServicesProtocol* self, UINTN* numberOfProcessors, UINTN* numberOfEnabledProcessors);
  void* GetProcessorInfo;
  void* StartupAllAPs;
  EFI_STATUS(EFIAPI* StartupThisAP)
  (PiMpServicesProtocol* self, EfiApProcedure procedure, UINTN processorNumber,
   EFI_EVENT waitEvent, UINTN timeoutInMicroseconds, void* procedureArgument, BOOLEAN* finished);
  void* SwitchBSP;
  void* EnableDisableAP;
  EFI_STATUS(EFIAPI* WhoAmI)(PiMpServicesProtocol* self, UINTN* processorNumber);
};

// ---- The older framework MP services protocol (Framework for EFI, MP
// Services Protocol Specification 0.9) ----
inline constexpr EFI_GUID kFrameworkMpServicesGuid = {
    0xF33261E7, 0x23CB, 0x11D5, {0xBD, 0x5C, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

struct FrameworkMpServicesProtocol {
  EFI_STATUS(EFIAPI* GetGeneralMPInfo)
  (FrameworkMpServicesProtocol* self, UINTN* numberOfCpus, UINTN* maximumNumberOfCpus,
   UINTN* numberOfEnabledCpus, UINTN* rendezvousIntNumber, UINTN* rendezvousProcLength);
  void* GetProcessorContext;
  void* StartupAllAPs;
  EFI_STATUS(EFIAPI* StartupThisAP)
  (FrameworkMpServicesProtocol* self, EfiApProcedure procedure, UINTN processorNumber,
   EFI_EVENT waitEvent, UINTN timeoutInMicroseconds, void* procedureArgument);
  void* SwitchBSP;
  void* SendIPI;
  void* EnableDisableAP;
  EFI_STATUS(EFIAPI* WhoAmI)(FrameworkMpServicesProtocol* self, UINTN* processorNumber);
};

// ---- CPU architecture protocol, UEFI PI 1.x Vol. 2, section 12.3 ----
inline constexpr EFI_GUID kCpuArchGuid = {
    0x26BACCB1, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// EFI_SYSTEM_CONTEXT_X64 (UEFI 2.x, section 18.2, Debug Support protocol).
struct SystemContextX64 {
  UINT64 ExceptionData;
  UINT8 FxSaveState[512];
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
};
static_assert(__builtin_offsetof(SystemContextX64, Rip) == 8 + 512 + 8 * 19,
              "EFI_SYSTEM_CONTEXT_X64 layout");

// EFI_SYSTEM_CONTEXT is a union of pointers; on x64 only this member is used.
union SystemContext {
  SystemContextX64* X64;
};

using CpuInterruptHandler = void(EFIAPI*)(INTN exceptionType, SystemContext context);

struct CpuArchProtocol {
  void* FlushDataCache;
  void* EnableInterrupt;
  void* DisableInterrupt;
  void* GetInterruptState;
  void* Init;
  EFI_STATUS(EFIAPI* RegisterInterruptHandler)
  (CpuArchProtocol* self, INTN interruptType, CpuInterruptHandler handler);
  void* GetTimerValue;
  void* SetMemoryAttributes;
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};

// ---- TCG EFI Protocol Specification 1.22 (TPM 1.2), section 6 ----
inline constexpr EFI_GUID kTcgGuid = {
    0xF541796D, 0xA62E, 0x4954, {0xA7, 0x75, 0x95, 0x84, 0xF6, 0x1B, 0x9C, 0xDD}};

struct TcgProtocol {
  void* StatusCheck;
  void* HashAll;
  void* LogEvent;
  EFI_STATUS(EFIAPI* PassThroughToTpm)
  (TcgProtocol* self, UINT32 inputSize, UINT8* input, UINT32 outputSize, UINT8* output);
  void* HashLogExtendEvent;
};

// ---- TCG EFI Protocol Specification for TPM 2.0, section 6 ----
inline constexpr EFI_GUID kTcg2Guid = {
    0x607F766C, 0x7455, 0x42BE, {0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F}};

struct Tcg2Protocol {
  void* GetCapability;
  void* GetEventLog;
  void* HashLogExtendEvent;
  EFI_STATUS(EFIAPI* SubmitCommand)
  (Tcg2Protocol* self, UINT32 inputSize, UINT8* input, UINT32 outputSize, UINT8* output);
  void* GetActivePcrBanks;
  void* SetActivePcrBanks;
  void* GetResultOfSetActivePcrBanks;
};

// ---- Shell protocols ----
inline constexpr EFI_GUID kShellParametersGuid = {
    0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};
inline constexpr EFI_GUID kShellInterfaceGuid = {
    0x47C7B223, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID kShellProtocolGuid = {
    0x6302D008, 0x7F9B, 0x4F30, {0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E}};

// The EFI 1.x shell's environment protocol. Only its second version
// (recognised by the signature GUID in SESGuid) has the page-break calls;
// the first version ends before that field.
inline constexpr EFI_GUID kShellEnvironmentGuid = {
    0x47C7B221, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID kShellEnvironment2SignatureGuid = {
    0xD2C18636, 0x40E5, 0x4EB5, {0xA3, 0x1B, 0x36, 0x69, 0x5F, 0xD4, 0x2C, 0x87}};

struct ShellEnvironment2Protocol {
  void* Execute;
  void* GetEnv;
  void* GetMap;
  void* AddCmd;
  void* AddProt;
  void* GetProt;
  void* CurDir;
  void* FileMetaArg;
  void* FreeFileList;
  void* NewShell;
  void* BatchIsActive;
  void* FreeResources;
  EFI_GUID SESGuid;
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  void(EFIAPI* EnablePageBreak)(INT32 startRow, BOOLEAN autoWrap);
};

// ---- Console ----
inline constexpr EFI_GUID kSimpleTextOutputGuid = {
    0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

inline bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

}  // namespace q64::uefi
