// The live backend: the diagnostic run from a booted Linux, as root,
// through the kernel's interfaces under a root folder ("/" on a real
// machine, a fake tree in tests):
//
//   processors   sys/devices/system/cpu/online; "run on processor N" pins
//                the thread to that CPU (sched_setaffinity) for the routine.
//                When the MADT (sys/firmware/acpi/tables/APIC) lists more
//                enabled processors than are online, the others are not
//                available: the core names them from the MADT
//   MSRs         dev/cpu/N/msr, one 8-byte pread at offset = MSR number
//   CPUID        dev/cpu/N/cpuid when the cpuid module is loaded, else the
//                instruction on the pinned CPU
//   microcode    sys/devices/system/cpu/cpuN/microcode/version, else the
//                "microcode" line of proc/cpuinfo
//   APIC ID      the "apicid" line of proc/cpuinfo (the kernel owns the
//                local APIC; its ID register is answered from it)
//   PCI          sys/bus/pci/devices/0000:BB:DD.F/config
//   memory       dev/mem, mapped page by page (PhysicalMemory.h)
//   ACPI         dev/mem, or the overlay of sys/firmware/acpi/tables
//                (AcpiOverlay.h); the RSDP from sys/firmware/efi/systab
//   SMBIOS       the kernel's copies in sys/firmware/dmi/tables at the
//                addresses sys/firmware/efi/systab (else, on a legacy boot,
//                the BIOS area) and the entry point give (SmbiosFiles.h);
//                none without them
//   TPM          dev/tpmrm0 (TPM 2.0; else dev/tpm0) or dev/tpm0 (TPM 1.2)
//                as the firmware command path, opened once; the family
//                from sys/class/tpm/tpm0/tpm_version_major (older kernels:
//                a TPM 1.2 has a caps file, a TPM 2.0 none). A device that
//                another program holds (EBUSY) is a TPM in use, reported
//                as not available.
//
// Not available from user mode, and reported so by the core: CR4, GETSEC
// and the TIS registers (the kernel's TPM driver owns them); the TPM device
// when another program holds it.
//
// Its only writes: the PCH feature index register (B0:D31:F0 0xE4) through
// the PCI config file, put back to the value it had once the run ends (the
// operating system keeps running on it), and the TPM commands written to the TPM device. It
// writes no MSR (the write of 0 to IA32_BIOS_SIGN_ID is answered as the
// hardware sequence would, from the kernel's microcode revision) and no
// physical memory (every mapping is read-only).
#pragma once

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platforms/linux/AcpiOverlay.h"
#include "platforms/linux/MemoryOverlay.h"
#include "platforms/linux/PhysicalMemory.h"
#include "platforms/profile/Transcript.h"

namespace q64::live {

// Moves the calling thread between CPUs. Tests give their own.
class CpuPinner {
 public:
  virtual ~CpuPinner() = default;
  // The CPU the thread runs on now; -1 when unknown.
  virtual int CurrentCpu() = 0;
  // Pins the calling thread to cpu; false when the kernel refuses.
  virtual bool Pin(uint32_t cpu) = 0;
};

// sched_getcpu and sched_setaffinity on the calling thread.
std::unique_ptr<CpuPinner> MakeSchedPinner();

// Why a live run cannot start; each has its host exit status.
enum class Refusal {
  None,
  NotRoot,
  MemoryRefused,  // dev/mem cannot be opened or the QEL public space not mapped
  NoMsrModule,
  CannotPin,
  NoProcessors,  // no readable online CPU list
};

struct LiveSetup {
  std::string Root = "/";  // prefixed to every kernel path
  uint32_t EffectiveUid = 0;
  CpuPinner* Pinner = nullptr;  // required
  // Opens a TPM device (path, open flags) and returns its descriptor, or -1
  // with errno set; empty: open(2). Tests stand in for a busy device.
  std::function<int(const std::string& path, int flags)> OpenDevice;
};

class LinuxPlatform final : public Platform {
 public:
  explicit LinuxPlatform(const LiveSetup& setup);
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  // Checks everything a run needs and pins the thread to the CPU it runs
  // on (the ILP). On a refusal, RefusalText() is the one line to print.
  Refusal Open();
  const std::string& RefusalText() const { return refusalText_; }

  // Runs body as the application; ShellExit inside it ends the body. The
  // result is the driver's status or ShellExit's. Afterwards the PCH
  // feature index register holds what it held before the run.
  uint64_t RunGuarded(const std::function<uint64_t()>& body);

  void SetConsoleObserver(sim::ConsoleObserver* observer) { observer_ = observer; }

  // ---- what the run did ----
  std::vector<RefusedRange> MemoryRefusals() const { return memory_.Refusals(); }
  struct PciWrite {
    uint32_t Bus, Device, Function, Register, Value;
    bool Done;  // false: not a register this backend writes, or refused
  };
  const std::vector<PciWrite>& PciWrites() const { return pciWrites_; }
  // Writes back the PCH feature index register's value from before the
  // run's first write to it (a write listed in PciWrites); nothing when the
  // run did not write it or it was put back already. RunGuarded and the
  // destructor call it.
  void RestorePchFeatureIndex();
  const std::vector<uint32_t>& Cpus() const { return cpus_; }

  // ---- Platform ----
  void ShellExit(uint32_t status) override;
  void ShellEnablePageBreak() override {}
  FileReadStatus FileReadAll(const char16_t* name, uint8_t** data, uint64_t* size) override;
  void* AllocateBuffer(uint64_t size) override;
  void FreeBuffer(void* buffer) override;
  void ConsoleWrite(const char16_t* text, size_t length) override;
  bool LocateTextOutput() override { return true; }
  void ConsoleSetAttribute(uint32_t attribute) override;
  bool Available(Facility facility) override;
  bool MpLocate(MpProtocol protocol) override { return protocol == MpProtocol::Pi; }
  EfiStatus ProcessorCount(MpProtocol protocol, uint64_t* count) override;
  EfiStatus CurrentProcessorIndex(MpProtocol protocol, uint64_t* index) override;
  EfiStatus RunOnProcessor(MpProtocol protocol, uint64_t n, ProcessorRoutine routine,
                           void* argument) override;
  bool TcgLocate() override;
  EfiStatus TcgPassThrough(const uint8_t* command, uint32_t commandSize, uint8_t* response,
                           uint32_t responseSize) override;
  bool Tcg2Locate() override;
  EfiStatus Tcg2SubmitCommand(const uint8_t* command, uint32_t commandSize, uint8_t* response,
                              uint32_t responseSize) override;
  bool ConfigTableFind(const Guid& guid, uint64_t* address) override;
  void StallMicroseconds(uint64_t microseconds) override;
  uint8_t PhysRead8(uint64_t address) override;
  uint16_t PhysRead16(uint64_t address) override;
  uint32_t PhysRead32(uint64_t address) override;
  uint64_t PhysRead64(uint64_t address) override;
  void PhysReadBlock(uint64_t address, void* destination, uint64_t length) override;
  // No physical write: the core makes them only on the TIS registers,
  // which are not available here.
  void PhysWrite8(uint64_t, uint8_t) override {}
  void PhysWrite32(uint64_t, uint32_t) override {}
  uint64_t MsrRead(uint32_t index) override;
  void MsrWrite(uint32_t index, uint64_t value) override;
  CpuidResult CpuidQuery(uint32_t leaf, uint32_t subLeaf) override;
  uint64_t Cr4Read() override { return 0; }
  void Cr4Write(uint64_t) override {}
  uint32_t GetsecLeaf(uint32_t) override { return 0; }
  void CpuPause() override;
  uint32_t PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) override;
  void PciConfigWrite32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                        uint32_t value) override;

 private:
  struct CpuFacts {
    uint32_t Cpu;  // the kernel's CPU number
    int MsrFd = -1;
    int CpuidFd = -1;
    std::optional<uint64_t> Microcode;
    std::optional<uint32_t> ApicId;
  };
  template <typename T>
  T ReadPhys(uint64_t address);
  std::string Path(const std::string& relative) const { return root_ + relative; }
  Refusal Refuse(Refusal refusal, const std::string& text);
  void LoadCpuFacts();
  void LoadAcpi(const std::optional<std::string>& systab);
  void LoadSmbios(const std::optional<std::string>& systab);
  bool InLocalApic(uint64_t address) const;
  int OpenDevice(const std::string& path);
  void OpenTpm();
  EfiStatus TpmExchange(int fd, const uint8_t* command, uint32_t commandSize, uint8_t* response,
                        uint32_t responseSize);
  CpuFacts& Current() { return facts_[current_]; }

  std::string root_;
  uint32_t uid_;
  CpuPinner* pinner_;
  std::string refusalText_;
  sim::ConsoleObserver* observer_ = nullptr;
  std::u16string text_;

  std::vector<uint32_t> cpus_;
  std::vector<CpuFacts> facts_;
  uint64_t ilp_ = 0;
  uint64_t current_ = 0;

  PhysicalMemory memory_;
  MemoryOverlay overlay_;  // what sysfs gives in place of dev/mem
  std::optional<uint64_t> acpi20_;
  std::optional<uint64_t> smbios3_;  // entry points served from sysfs
  std::optional<uint64_t> smbios_;
  std::optional<uint64_t> localApicBase_;

  std::optional<int> tpmFamily_;  // 1 or 2, from sysfs
  int tpmFd_ = -1;
  bool tpmInUse_ = false;  // the device was there, held by another program
  bool allOnline_ = true;  // false: the MADT lists more enabled processors than are online
  std::function<int(const std::string&, int)> openDevice_;
  std::map<uint64_t, int> pciFds_;  // by bus << 16 | device << 3 | function
  std::vector<PciWrite> pciWrites_;
  std::optional<uint32_t> pchFeatureIndexBefore_;

  bool running_ = false;
  std::jmp_buf exitJump_;
  uint32_t exitStatus_ = 0;
};

}  // namespace q64::live
