// The one narrow interface between the diagnostic and whatever it runs on:
// real UEFI firmware (platforms/uefi), a simulated platform (platforms/sim)
// or a booted Linux (platforms/linux).
// Every access to firmware and hardware goes through these operations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q64 {

// EFI_STATUS as the firmware returns it (UEFI 2.x Appendix D).
using EfiStatus = uint64_t;
inline constexpr EfiStatus kEfiSuccess = 0;
inline constexpr EfiStatus kEfiErrorBit = 0x8000000000000000ull;
inline constexpr EfiStatus kEfiInvalidParameter = kEfiErrorBit | 2;
inline constexpr EfiStatus kEfiUnsupported = kEfiErrorBit | 3;
inline constexpr EfiStatus kEfiBufferTooSmall = kEfiErrorBit | 5;
inline constexpr EfiStatus kEfiDeviceError = kEfiErrorBit | 7;
inline constexpr EfiStatus kEfiOutOfResources = kEfiErrorBit | 9;
inline constexpr EfiStatus kEfiNotFound = kEfiErrorBit | 14;

struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

constexpr bool operator==(const Guid& a, const Guid& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// ACPI 2.0 table GUID (UEFI 2.x section 4.6).
inline constexpr Guid kAcpi20TableGuid = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// SMBIOS 3.x and 2.x table GUIDs (UEFI 2.x section 4.6): the entry point's
// address.
inline constexpr Guid kSmbios3TableGuid = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
inline constexpr Guid kSmbiosTableGuid = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct CpuidResult {
  uint32_t Eax;
  uint32_t Ebx;
  uint32_t Ecx;
  uint32_t Edx;
};

// Outcome of FileReadAll; the caller maps each to its own status message.
enum class FileReadStatus : uint8_t {
  Ok,
  CannotOpen,  // the shell could not open the file (or find its size)
  NoMemory,    // no pool for the file's contents
  ReadError,   // the read failed or returned fewer bytes than the size
};

// The two MP services protocols: PI (UEFI PI Vol. 2, EFI_MP_SERVICES_PROTOCOL)
// and the older framework protocol. Part of every MP call, since the caller
// takes counts from one and dispatches through the other.
enum class MpProtocol : uint8_t { Pi, Framework };

// What a backend may be unable to reach at all. Linux user mode has no CR4
// and no GETSEC (ring 0 only), the kernel's TPM driver owns the TIS
// registers, another program (a TPM daemon) may hold the TPM device, and
// the operating system may have taken processors the MADT lists offline
// (EveryProcessor: those are found from the MADT and named). A replay of
// a capture made before the program read the facts only its JSON report
// uses (the SMBIOS tables, the register where TSEG ends, the second
// error-status register of the QEL public space) cannot give them.
// The core does not use an unavailable facility and reports it
// (report/Unavailable.h); no backend invents its values.
enum class Facility : uint8_t {
  Cr4,
  Getsec,
  TisRegisters,
  Smbios,
  TsegEnd,
  TpmDevice,
  EveryProcessor,
  ErrorStatus2,
};
inline constexpr uint32_t kFacilityCount = 8;

class Platform;

// A routine run on one processor through MP services. It receives the
// platform (to reach the calling processor's MSRs, CPUID, CR4, GETSEC and
// 8-bit physical reads) and the single pointer argument it was given.
using ProcessorRoutine = void (*)(Platform& platform, void* argument);

class Platform {
 public:
  // ---- Firmware and shell ----

  // Closes the shell protocols the entry glue opened and ends the
  // application with the given status. Does not return.
  virtual void ShellExit(uint32_t status) = 0;

  // Turns on the shell's page-break mode when a shell protocol offers it.
  virtual void ShellEnablePageBreak() = 0;

  // Reads a whole file through the shell into a zero-filled AllocateBuffer
  // buffer that the caller releases with FreeBuffer. On anything but Ok,
  // *data is null and *size is 0.
  virtual FileReadStatus FileReadAll(const char16_t* name, uint8_t** data, uint64_t* size) = 0;

  // Zero-filled pool memory; null on failure.
  virtual void* AllocateBuffer(uint64_t size) = 0;
  virtual void FreeBuffer(void* buffer) = 0;

  // Writes already formatted UCS-2 text (length code units) to the
  // system table's console output. ConsolePrint (report/Console.h) formats.
  virtual void ConsoleWrite(const char16_t* text, size_t length) = 0;

  // Locates the Simple Text Output protocol instance that carries colour
  // changes, once per run; false when there is none.
  virtual bool LocateTextOutput() = 0;
  // SetAttribute on the located instance; does nothing when none was found.
  virtual void ConsoleSetAttribute(uint32_t attribute) = 0;

  // MP services. MpLocate tells whether the protocol exists; the other calls
  // are only made on a protocol that was located.
  virtual bool MpLocate(MpProtocol protocol) = 0;
  virtual EfiStatus ProcessorCount(MpProtocol protocol, uint64_t* count) = 0;
  virtual EfiStatus CurrentProcessorIndex(MpProtocol protocol, uint64_t* index) = 0;
  // Runs routine(argument) on processor n and returns after it finished:
  // blocking, no completion event, no time-out. Non-zero: it did not run.
  // The routine may use only MsrRead, MsrWrite, CpuidQuery, Cr4Read,
  // Cr4Write, GetsecLeaf, PhysRead8 and PhysRead32 (the local APIC's
  // registers are read 32 bits wide).
  virtual EfiStatus RunOnProcessor(MpProtocol protocol, uint64_t n, ProcessorRoutine routine,
                                   void* argument) = 0;

  // TCG protocol (TPM 1.2): a complete big-endian command, and a response
  // buffer of responseSize bytes.
  virtual bool TcgLocate() = 0;
  virtual EfiStatus TcgPassThrough(const uint8_t* command, uint32_t commandSize, uint8_t* response,
                                   uint32_t responseSize) = 0;

  // TCG2 protocol (TPM 2.0): SubmitCommand; status 0 means the output
  // buffer holds the response.
  virtual bool Tcg2Locate() = 0;
  virtual EfiStatus Tcg2SubmitCommand(const uint8_t* command, uint32_t commandSize, uint8_t* response,
                                      uint32_t responseSize) = 0;

  // The system table's configuration table: the pointer stored for the
  // vendor GUID, or false when there is none.
  virtual bool ConfigTableFind(const Guid& guid, uint64_t* address) = 0;

  virtual void StallMicroseconds(uint64_t microseconds) = 0;

  // False when this platform cannot reach the facility at all; the core
  // then makes none of its calls. Firmware reaches everything.
  virtual bool Available(Facility /*facility*/) { return true; }

  // ---- Processor and platform hardware ----

  // One access of exactly the stated width; never cached or merged.
  virtual uint8_t PhysRead8(uint64_t address) = 0;
  virtual uint16_t PhysRead16(uint64_t address) = 0;
  virtual uint32_t PhysRead32(uint64_t address) = 0;
  virtual uint64_t PhysRead64(uint64_t address) = 0;
  // Byte copy of length bytes starting at address.
  virtual void PhysReadBlock(uint64_t address, void* destination, uint64_t length) = 0;
  virtual void PhysWrite8(uint64_t address, uint8_t value) = 0;
  virtual void PhysWrite32(uint64_t address, uint32_t value) = 0;

  // RDMSR / WRMSR, CPUID, CR4, GETSEC and PAUSE on the calling processor.
  virtual uint64_t MsrRead(uint32_t index) = 0;
  virtual void MsrWrite(uint32_t index, uint64_t value) = 0;
  virtual CpuidResult CpuidQuery(uint32_t leaf, uint32_t subLeaf) = 0;
  virtual uint64_t Cr4Read() = 0;
  virtual void Cr4Write(uint64_t value) = 0;
  // GETSEC with EAX = leaf, EBX = ECX = EDX = 0; returns EAX. The caller
  // has checked SMX support and set CR4.SMXE.
  virtual uint32_t GetsecLeaf(uint32_t leaf) = 0;
  virtual void CpuPause() = 0;

  // PCI configuration mechanism 1, one 32-bit cycle with interrupts off and
  // port 0xCF8 restored afterwards.
  virtual uint32_t PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function,
                                   uint32_t reg) = 0;
  virtual void PciConfigWrite32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                                uint32_t value) = 0;

 protected:
  ~Platform() = default;
};

}  // namespace q64
