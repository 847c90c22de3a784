#include "platforms/linux/LinuxPlatform.h"

#include <cpuid.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platforms/linux/LinuxFiles.h"
#include "platforms/linux/SmbiosFiles.h"

namespace q64::live {
namespace {

constexpr uint64_t kQelPublicBase = 0xFED30000;
constexpr uint32_t kMsrIa32ApicBase = 0x1B;
constexpr uint32_t kMsrIa32BiosSignId = 0x8B;
constexpr uint64_t kApicBaseMask = 0x0000000FFFFFF000ull;
constexpr uint64_t kApicIdRegister = 0x20;
// The one PCI register the core writes: the PCH feature index (B0:D31:F0).
constexpr uint32_t kPchDevice = 31;
constexpr uint32_t kPchFeatureIndex = 0xE4;
// BIOS read-only area, where a legacy BIOS leaves the RSDP.
constexpr uint64_t kBiosAreaFirst = 0xE0000;
constexpr uint64_t kBiosAreaLast = 0xFFFF0;
// Where a legacy BIOS leaves the SMBIOS entry point (DSP0134 5.2.1).
constexpr uint64_t kSmbiosAreaFirst = 0xF0000;
constexpr uint64_t kSmbiosAreaEnd = 0x100000;
// The eight characters as a little-endian 64-bit load sees them, with "R" (0x52) in the lowest
// byte.
constexpr uint64_t kRsdpSignature = 0x2052545020445352ull;  // "RSD PTR "
constexpr uint64_t kRsdpRsdtAddress = 16;
// A TPM answers within its longest command duration (TPM 2.0 Part 1, 2 s is
// generous for every command the core sends).
constexpr int kTpmTimeoutMs = 10000;

class SchedPinner final : public CpuPinner {
 public:
  int CurrentCpu() override { return sched_getcpu(); }
  bool Pin(uint32_t cpu) override {
    if (cpu >= CPU_SETSIZE) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return false;
    // The kernel moves the thread at its next scheduling point; yield so
    // that the routine runs on the CPU it was pinned to.
    sched_yield();
    // An accepted mask alone is not success: the caller goes on to read per-CPU state, so the
    // thread must already be there.
    return sched_getcpu() == static_cast<int>(cpu);
  }
};

std::string ErrorText(int error) { return std::strerror(error); }

// The enabled processors of an MADT (ACPI 6.x 5.2.12): Processor Local
// APIC structures (type 0, flags at byte 4) and Processor Local x2APIC ones
// (type 9, flags at byte 8) with bit 0 of their flags set.
size_t CountEnabledProcessors(const std::vector<uint8_t>& madt) {
  constexpr size_t kFirstStructure = 44;
  size_t count = 0;
  for (size_t at = kFirstStructure; at + 2 <= madt.size();) {
    const uint8_t type = madt[at];
    const uint8_t length = madt[at + 1];
    if (length < 2 || length > madt.size() - at) break;
    if ((type == 0 && length >= 5 && (madt[at + 4] & 1) != 0) ||
        (type == 9 && length >= 9 && (madt[at + 8] & 1) != 0)) {
      ++count;
    }
    at += length;
  }
  return count;
}

// PCI domain 0 in sysfs spelling: bus 0, device 31, function 0 gives "0000:00:1f.0".
std::string PciName(uint32_t bus, uint32_t device, uint32_t function) {
  char name[32];
  std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", bus & 0xFF, device & 0x1F, function & 7);
  return name;
}

// pread leaves the file position alone, so one descriptor serves reads at unrelated offsets. A
// short read counts as failure.
bool ReadFully(int fd, void* buffer, size_t length, off_t offset) {
  return pread(fd, buffer, length, offset) == static_cast<ssize_t>(length);
}

}  // namespace

std::unique_ptr<CpuPinner> MakeSchedPinner() { return std::make_unique<SchedPinner>(); }

LinuxPlatform::LinuxPlatform(const LiveSetup& setup)
    : root_(setup.Root.empty() || setup.Root == "/" ? std::string()
            : setup.Root.back() == '/'              ? setup.Root.substr(0, setup.Root.size() - 1)
                                                    : setup.Root),
      uid_(setup.EffectiveUid),
      pinner_(setup.Pinner),
      memory_(root_ + "/dev/mem"),
      openDevice_(setup.OpenDevice) {}

LinuxPlatform::~LinuxPlatform() {
  RestorePchFeatureIndex();
  for (CpuFacts& facts : facts_) {
    if (facts.MsrFd >= 0) close(facts.MsrFd);
    if (facts.CpuidFd >= 0) close(facts.CpuidFd);
  }
  for (auto& [key, fd] : pciFds_) {
    if (fd >= 0) close(fd);
  }
  if (tpmFd_ >= 0) close(tpmFd_);
}

Refusal LinuxPlatform::Refuse(Refusal refusal, const std::string& text) {
  refusalText_ = text;
  return refusal;
}

Refusal LinuxPlatform::Open() {
  if (uid_ != 0) {
    return Refuse(Refusal::NotRoot,
                  "the live run reads MSRs, PCI configuration and physical memory: run it as root");
  }
  auto online = ReadTextFile(Path("/sys/devices/system/cpu/online"));
  auto cpus = online ? ParseCpuList(*online) : std::nullopt;
  if (!cpus) {
    return Refuse(Refusal::NoProcessors,
                  "cannot read the online CPUs from " + Path("/sys/devices/system/cpu/online"));
  }
  cpus_ = *cpus;

  std::string lockdown;
  if (auto text = ReadTextFile(Path("/sys/kernel/security/lockdown"))) {
    lockdown = ActiveLockdown(*text);
  }
  int error = memory_.Open();
  if (error == 0) error = memory_.MapError(kQelPublicBase);
  if (error == ENOENT) {
    return Refuse(Refusal::MemoryRefused,
                  "there is no " + Path("/dev/mem") +
                      ": the kernel was built without it (CONFIG_DEVMEM) or "
                      "this container does not offer it");
  }
  if (error != 0) {
    if (!lockdown.empty() && lockdown != "none") {
      return Refuse(Refusal::MemoryRefused,
                    Path("/dev/mem") + " refused (" + ErrorText(error) +
                        "): the kernel is locked down (" + lockdown +
                        "); boot without lockdown= (and with Secure Boot off) to run live");
    }
    return Refuse(
        Refusal::MemoryRefused,
        Path("/dev/mem") + " refused the QEL registers at 0xFED30000 (" + ErrorText(error) +
            "): the kernel restricts /dev/mem (CONFIG_STRICT_DEVMEM or CONFIG_IO_STRICT_DEVMEM); "
            "boot with iomem=relaxed");
  }

  for (uint32_t cpu : cpus_) {
    CpuFacts facts;
    facts.Cpu = cpu;
    const std::string dir = Path("/dev/cpu/" + std::to_string(cpu));
    facts.MsrFd = open((dir + "/msr").c_str(), O_RDONLY | O_CLOEXEC);
    if (facts.MsrFd < 0) {
      int msrError = errno;
      facts_.push_back(facts);
      if (msrError == ENOENT || msrError == ENXIO || msrError == ENODEV) {
        return Refuse(Refusal::NoMsrModule,
                      dir + "/msr is missing: load the msr module (modprobe msr)");
      }
      return Refuse(Refusal::NoMsrModule,
                    dir + "/msr cannot be opened (" + ErrorText(msrError) + ")");
    }
    facts.CpuidFd = open((dir + "/cpuid").c_str(), O_RDONLY | O_CLOEXEC);
    facts_.push_back(facts);
  }
  LoadCpuFacts();
  if (auto madt = ReadBinaryFile(Path("/sys/firmware/acpi/tables/APIC"))) {
    allOnline_ = CountEnabledProcessors(*madt) <= cpus_.size();
  }

  // The processor that started the run is the ILP; the run stays on it.
  int here = pinner_->CurrentCpu();
  ilp_ = 0;
  for (size_t i = 0; i < cpus_.size(); ++i) {
    if (here >= 0 && cpus_[i] == static_cast<uint32_t>(here)) ilp_ = i;
  }
  for (size_t i = 0; i < cpus_.size(); ++i) {
    size_t n = (ilp_ + 1 + i) % cpus_.size();  // every other CPU, then the ILP last
    if (!pinner_->Pin(cpus_[n])) {
      return Refuse(
          Refusal::CannotPin,
          "cannot pin the run to CPU " + std::to_string(cpus_[n]) +
              " (sched_setaffinity): run it outside a restricted CPU set (cgroup cpuset, taskset)");
    }
  }
  current_ = ilp_;

  OpenTpm();
  const std::optional<std::string> systab = ReadTextFile(Path("/sys/firmware/efi/systab"));
  LoadAcpi(systab);
  LoadSmbios(systab);
  return Refusal::None;
}

// Takes the microcode revision from sysfs, else from cpuinfo, and the APIC ID from cpuinfo. Where
// neither gives a value, MsrRead and PhysRead32 fall back to their ordinary reads.
void LinuxPlatform::LoadCpuFacts() {
  std::map<uint32_t, std::map<std::string, std::string>> info;
  if (auto text = ReadTextFile(Path("/proc/cpuinfo"))) info = ParseCpuInfo(*text);
  for (CpuFacts& facts : facts_) {
    const std::string dir = Path("/sys/devices/system/cpu/cpu" + std::to_string(facts.Cpu));
    // sysfs has the version only when the CPU reports no hypervisor.
    if (auto text = ReadTextFile(dir + "/microcode/version"))
      facts.Microcode = ParseNumberText(*text);
    auto block = info.find(facts.Cpu);
    if (block == info.end()) continue;
    if (!facts.Microcode) {
      if (auto field = block->second.find("microcode"); field != block->second.end()) {
        facts.Microcode = ParseNumberText(field->second);
      }
    }
    if (auto field = block->second.find("apicid"); field != block->second.end()) {
      if (auto id = ParseNumberText(field->second)) facts.ApicId = static_cast<uint32_t>(*id);
    }
  }
}

// Decides whether the core walks the real root tables or a built overlay. The overlay is placed at
// the RSDP address found here, so the core meets it where it looks for the real one.
void LinuxPlatform::LoadAcpi(const std::optional<std::string>& systab) {
  if (systab) acpi20_ = SystabEntry(*systab, "ACPI20");
  // Where the core will find the RSDP: the BIOS area first, as it looks.
  std::optional<uint64_t> rsdp;
  // An RSDP starts on a 16-byte boundary. MapError comes before each Read, so an address /dev/mem
  // refuses is not read, and the first match ends the scan.
  for (uint64_t a = kBiosAreaFirst; a <= kBiosAreaLast && !rsdp; a += 16) {
    if (memory_.MapError(a) == 0 && memory_.Read<uint64_t>(a) == kRsdpSignature) rsdp = a;
  }
  if (!rsdp) rsdp = acpi20_;
  if (!rsdp && systab) rsdp = SystabEntry(*systab, "ACPI");
  if (!rsdp) return;
  // Real root tables where /dev/mem reaches the RSDP and the RSDT.
  if (memory_.MapError(*rsdp) == 0 && memory_.MapError(*rsdp + 19) == 0) {
    uint64_t rsdt = memory_.Read<uint32_t>(*rsdp + kRsdpRsdtAddress);
    // Offsets 19 and 35 are the last bytes of the 20-byte RSDP and the 36-byte RSDT header;
    // testing both ends covers a structure that crosses a page.
    if (rsdt != 0 && memory_.MapError(rsdt) == 0 && memory_.MapError(rsdt + 35) == 0) return;
  }
  AcpiOverlay acpi(*rsdp, ReadAcpiTableFolder(Path("/sys/firmware/acpi/tables")));
  if (acpi.Active()) overlay_.Add({{acpi.Base(), acpi.Bytes()}});
}

void LinuxPlatform::LoadSmbios(const std::optional<std::string>& systab) {
  // A legacy boot: the entry point the kernel copied is where the firmware
  // left it, on a paragraph of the BIOS area; its bytes tell which.
  auto findInBiosArea = [this](const std::vector<uint8_t>& entry) -> std::optional<uint64_t> {
    if (entry.empty()) return std::nullopt;
    std::vector<uint8_t> here(entry.size());
    for (uint64_t a = kSmbiosAreaFirst; a + entry.size() <= kSmbiosAreaEnd; a += 16) {
      if (memory_.MapError(a) != 0 || memory_.MapError(a + entry.size() - 1) != 0) continue;
      if (memory_.Read<uint8_t>(a) != entry[0]) continue;
      memory_.ReadBlock(a, here.data(), here.size());
      if (here == entry) return a;
    }
    return std::nullopt;
  };
  std::optional<SmbiosCopy> copy =
      ReadSmbiosCopy(systab, Path("/sys/firmware/dmi/tables"), findInBiosArea);
  if (!copy) return;
  const uint64_t entry = copy->EntryAddress;
  const bool bits64 = copy->Bits64;
  // Copies that would overlap each other or the ACPI overlay are not served.
  if (!overlay_.Add({{entry, std::move(copy->Entry)}, {copy->TableAddress, std::move(copy->Table)}}))
    return;
  (bits64 ? smbios3_ : smbios_) = entry;
}

uint64_t LinuxPlatform::RunGuarded(const std::function<uint64_t()>& body) {
  running_ = true;
  uint64_t status;
  if (setjmp(exitJump_) == 0) {
    status = body();
  } else {
    status = exitStatus_;
  }
  running_ = false;
  RestorePchFeatureIndex();
  return status;
}

void LinuxPlatform::ShellExit(uint32_t status) {
  exitStatus_ = status;
  // The jump is valid only while RunGuarded's frame is live, which running_ records; outside it
  // the process ends.
  if (running_) std::longjmp(exitJump_, 1);
  std::exit(static_cast<int>(status));
}

// On Ok the caller owns *data and gives it back through FreeBuffer; on failure it is null. The
// name is opened as given, without root_. An empty file is Ok with size 0 and a non-null buffer,
// since AllocateBuffer then asks for one byte.
FileReadStatus LinuxPlatform::FileReadAll(const char16_t* name, uint8_t** data, uint64_t* size) {
  *data = nullptr;
  *size = 0;
  std::string path;
  for (const char16_t* c = name; *c != 0; ++c) sim::AppendUtf8(path, *c);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return FileReadStatus::CannotOpen;
  std::streamoff length = in.tellg();
  if (length < 0) return FileReadStatus::CannotOpen;
  auto* buffer = static_cast<uint8_t*>(AllocateBuffer(static_cast<uint64_t>(length)));
  if (buffer == nullptr) return FileReadStatus::NoMemory;
  in.seekg(0);
  in.read(reinterpret_cast<char*>(buffer), length);
  if (in.gcount() != length) {
    FreeBuffer(buffer);
    return FileReadStatus::ReadError;
  }
  *data = buffer;
  *size = static_cast<uint64_t>(length);
  return FileReadStatus::Ok;
}

// Zero-filled. Size 0 asks for one byte because calloc may return null for none, which FileReadAll
// would take as out of memory.
void* LinuxPlatform::AllocateBuffer(uint64_t size) {
  return std::calloc(1, size == 0 ? 1 : static_cast<size_t>(size));
}

void LinuxPlatform::FreeBuffer(void* buffer) { std::free(buffer); }

void LinuxPlatform::ConsoleWrite(const char16_t* text, size_t length) {
  if (observer_ == nullptr) return;
  text_.assign(text, length);
  observer_->OnText(text_);
}

void LinuxPlatform::ConsoleSetAttribute(uint32_t attribute) {
  if (observer_ != nullptr) observer_->OnAttribute(attribute);
}

bool LinuxPlatform::Available(Facility facility) {
  switch (facility) {
    case Facility::Cr4:
    case Facility::Getsec:
    case Facility::TisRegisters:
      return false;
    case Facility::TpmDevice:
      return !tpmInUse_;
    case Facility::EveryProcessor:
      return allOnline_;
    case Facility::Smbios:
    case Facility::TsegEnd:
    case Facility::ErrorStatus2:  // read through /dev/mem like the other QEL registers
      return true;
  }
  return false;
}

// Processor numbers are positions in cpus_, not kernel CPU numbers: with CPUs 0, 1 and 4 online
// the count is 3, and number 2 means CPU 4.
EfiStatus LinuxPlatform::ProcessorCount(MpProtocol, uint64_t* count) {
  *count = cpus_.size();
  return kEfiSuccess;
}

EfiStatus LinuxPlatform::CurrentProcessorIndex(MpProtocol, uint64_t* index) {
  *index = ilp_;
  return kEfiSuccess;
}

EfiStatus LinuxPlatform::RunOnProcessor(MpProtocol, uint64_t n, ProcessorRoutine routine,
                                        void* argument) {
  if (n >= cpus_.size()) return kEfiInvalidParameter;
  if (!pinner_->Pin(cpus_[n])) {
    // Pin can fail after the affinity has already changed, so the thread is sent back.
    pinner_->Pin(cpus_[ilp_]);
    return kEfiDeviceError;
  }
  current_ = n;
  // The base belongs to the CPU it was read on; after each move it has to be read again through
  // MsrRead.
  localApicBase_.reset();
  routine(*this, argument);
  current_ = ilp_;
  localApicBase_.reset();
  // Back on the ILP; a refusal here leaves the run where it is, and the
  // next routine's pin tells.
  pinner_->Pin(cpus_[ilp_]);
  return kEfiSuccess;
}

int LinuxPlatform::OpenDevice(const std::string& path) {
  if (openDevice_) return openDevice_(path, O_RDWR | O_CLOEXEC);
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

void LinuxPlatform::OpenTpm() {
  const std::string chip = Path("/sys/class/tpm/tpm0");
  if (auto major = ReadTextFile(chip + "/tpm_version_major")) {
    if (auto family = ParseNumberText(*major); family && (*family == 1 || *family == 2)) {
      tpmFamily_ = static_cast<int>(*family);
    }
  } else if (std::error_code error; std::filesystem::is_directory(chip, error)) {
    // Kernels before tpm_version_major give a TPM 1.2 its capability file
    // (caps, under the chip or its device) and a TPM 2.0 none.
    const bool caps = ReadTextFile(chip + "/caps") || ReadTextFile(chip + "/device/caps");
    tpmFamily_ = caps ? 1 : 2;
  }
  if (!tpmFamily_) return;
  // The resource manager lets the kernel and other users share a TPM 2.0;
  // without it (an older kernel) its raw device serves as well.
  int error = 0;
  if (*tpmFamily_ == 2) {
    tpmFd_ = OpenDevice(Path("/dev/tpmrm0"));
    if (tpmFd_ < 0) error = errno;
  }
  if (tpmFd_ < 0) {
    tpmFd_ = OpenDevice(Path("/dev/tpm0"));
    if (tpmFd_ < 0) error = errno;
  }
  // The raw device admits one user at a time: a TPM daemon holding it is a
  // TPM in use, not a missing one.
  tpmInUse_ = tpmFd_ < 0 && error == EBUSY;
}

bool LinuxPlatform::TcgLocate() { return tpmFamily_ == 1 && tpmFd_ >= 0; }

bool LinuxPlatform::Tcg2Locate() { return tpmFamily_ == 2 && tpmFd_ >= 0; }

// The reply's length is not returned; it stands in the response header. A timeout and a poll error
// both end as kEfiDeviceError.
EfiStatus LinuxPlatform::TpmExchange(int fd, const uint8_t* command, uint32_t commandSize,
                                     uint8_t* response, uint32_t responseSize) {
  if (fd < 0) return kEfiNotFound;
  if (write(fd, command, commandSize) != static_cast<ssize_t>(commandSize)) return kEfiDeviceError;
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, kTpmTimeoutMs) != 1) return kEfiDeviceError;
  // The device hands out the whole response in one read.
  std::vector<uint8_t> buffer(4096);
  ssize_t got = read(fd, buffer.data(), buffer.size());
  // A TPM response header takes 10 bytes: tag 2, size 4, code 4.
  if (got < 10) return kEfiDeviceError;
  // The reply was read into a local buffer, so one that is too long leaves response untouched.
  if (static_cast<uint64_t>(got) > responseSize) return kEfiBufferTooSmall;
  std::memcpy(response, buffer.data(), static_cast<size_t>(got));
  return kEfiSuccess;
}

EfiStatus LinuxPlatform::TcgPassThrough(const uint8_t* command, uint32_t commandSize,
                                        uint8_t* response, uint32_t responseSize) {
  return TpmExchange(tpmFamily_ == 1 ? tpmFd_ : -1, command, commandSize, response, responseSize);
}

EfiStatus LinuxPlatform::Tcg2SubmitCommand(const uint8_t* command, uint32_t commandSize,
                                           uint8_t* response, uint32_t responseSize) {
  return TpmExchange(tpmFamily_ == 2 ? tpmFd_ : -1, command, commandSize, response, responseSize);
}

bool LinuxPlatform::ConfigTableFind(const Guid& guid, uint64_t* address) {
  const std::optional<uint64_t>* found = guid == kAcpi20TableGuid    ? &acpi20_
                                         : guid == kSmbios3TableGuid ? &smbios3_
                                         : guid == kSmbiosTableGuid  ? &smbios_
                                                                     : nullptr;
  if (found == nullptr || !*found) return false;
  *address = **found;
  return true;
}

void LinuxPlatform::StallMicroseconds(uint64_t microseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

template <typename T>
T LinuxPlatform::ReadPhys(uint64_t address) {
  if (overlay_.Covers(address, sizeof(T))) {
    T value = 0;
    // Assembles little-endian: bytes 0x34 0x12 give 0x1234. The inner cast widens the byte to T
    // first, because shifting an int by 32 or more is undefined.
    for (uint32_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<T>(static_cast<T>(overlay_.At(address + i)) << (8 * i));
    return value;
  }
  return memory_.Read<T>(address);
}

uint8_t LinuxPlatform::PhysRead8(uint64_t address) { return ReadPhys<uint8_t>(address); }
uint16_t LinuxPlatform::PhysRead16(uint64_t address) { return ReadPhys<uint16_t>(address); }
uint64_t LinuxPlatform::PhysRead64(uint64_t address) { return ReadPhys<uint64_t>(address); }

// localApicBase_ is empty until MsrRead has read the APIC base on this CPU, so before that nothing
// matches. With base 0xFEE00000 only 0xFEE00020 does.
bool LinuxPlatform::InLocalApic(uint64_t address) const {
  return localApicBase_ && address == *localApicBase_ + kApicIdRegister;
}

uint32_t LinuxPlatform::PhysRead32(uint64_t address) {
  // The kernel owns the local APIC (and in x2APIC mode it has no MMIO at
  // all): its ID register answers with the kernel's APIC ID of the CPU.
  if (InLocalApic(address) && Current().ApicId) {
    // The register holds the ID in bits 31 to 24: ID 5 reads as 0x05000000. Of a wider x2APIC ID
    // such as 0x123 the low byte remains, giving 0x23000000.
    return (*Current().ApicId & 0xFF) << 24;
  }
  return ReadPhys<uint32_t>(address);
}

// Splits the range into stretches served by the overlay and by /dev/mem. Progress depends on
// FreeFrom giving at least 1 where CopyFrom gives 0.
void LinuxPlatform::PhysReadBlock(uint64_t address, void* destination, uint64_t length) {
  auto* out = static_cast<uint8_t*>(destination);
  uint64_t done = 0;
  while (done < length) {
    uint64_t at = address + done;
    if (uint64_t copied = overlay_.CopyFrom(at, out + done, length - done)) {
      done += copied;
      continue;
    }
    // Up to the next overlay region, if one lies ahead, in one block read.
    uint64_t run = overlay_.FreeFrom(at, length - done);
    memory_.ReadBlock(at, out + done, run);
    done += run;
  }
}

// The msr device takes the register number as the file offset. For IA32_BIOS_SIGN_ID the revision
// belongs in the upper half, so 0x2C is answered as 0x2C00000000.
uint64_t LinuxPlatform::MsrRead(uint32_t index) {
  CpuFacts& facts = Current();
  // The revision the kernel read with the architectural sequence.
  if (index == kMsrIa32BiosSignId && facts.Microcode) return *facts.Microcode << 32;
  uint64_t value = 0;
  // An MSR the processor lacks fails the read (EIO); it reads as 0, as the
  // firmware program's fault handler makes it.
  if (!ReadFully(facts.MsrFd, &value, sizeof value, static_cast<off_t>(index))) value = 0;
  if (index == kMsrIa32ApicBase) localApicBase_ = value & kApicBaseMask;
  return value;
}

void LinuxPlatform::MsrWrite(uint32_t, uint64_t) {
  // No MSR is written from here. The core's one write (0 to
  // IA32_BIOS_SIGN_ID before CPUID leaf 1) asks for the microcode revision,
  // which the kernel already read the same way; MsrRead answers with it.
}

CpuidResult LinuxPlatform::CpuidQuery(uint32_t leaf, uint32_t subLeaf) {
  CpuidResult result{};
  CpuFacts& facts = Current();
  uint32_t regs[4] = {};
  // The cpuid device takes the leaf in the low half of the offset and the subleaf in the high
  // half: leaf 4, subleaf 1 is 0x100000004. One read gives EAX, EBX, ECX and EDX in that order.
  if (facts.CpuidFd >= 0 &&
      ReadFully(facts.CpuidFd, regs, sizeof regs,
                static_cast<off_t>(static_cast<uint64_t>(subLeaf) << 32 | leaf))) {
    return CpuidResult{regs[0], regs[1], regs[2], regs[3]};
  }
  // The thread is pinned to the CPU the caller is on.
  __cpuid_count(leaf, subLeaf, result.Eax, result.Ebx, result.Ecx, result.Edx);
  return result;
}

void LinuxPlatform::CpuPause() { __builtin_ia32_pause(); }

uint32_t LinuxPlatform::PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function,
                                        uint32_t reg) {
  const uint64_t key = (bus & 0xFF) << 16 | (device & 0x1F) << 3 | (function & 7);
  auto found = pciFds_.find(key);
  if (found == pciFds_.end()) {
    std::string path = Path("/sys/bus/pci/devices/" + PciName(bus, device, function) + "/config");
    // Only the PCH's function is ever written; every other one (the host
    // bridge at 00:00.0 among them) is opened read-only.
    const bool written = bus == 0 && device == kPchDevice && function == 0;
    int fd = written ? open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    found = pciFds_.emplace(key, fd).first;
  }
  uint32_t value = 0;
  // No function there reads as all ones, as configuration mechanism 1 does.
  if (found->second < 0 || !ReadFully(found->second, &value, sizeof value, reg & 0xFFC)) {
    return 0xFFFFFFFF;
  }
  return value;
}

void LinuxPlatform::PciConfigWrite32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                                     uint32_t value) {
  PciWrite write{bus, device, function, reg, value, false};
  // The documented write set: the PCH feature index register only.
  if (bus == 0 && device == kPchDevice && function == 0 && (reg & 0xFFC) == kPchFeatureIndex) {
    const uint32_t previous = PciConfigRead32(bus, device, function, reg);  // opens the file
    int fd = pciFds_[(bus & 0xFF) << 16 | (device & 0x1F) << 3 | (function & 7)];
    write.Done = fd >= 0 && pwrite(fd, &value, sizeof value, reg & 0xFFC) == sizeof value;
    // The first value the run replaced is the one the operating system had.
    if (write.Done && !pchFeatureIndexBefore_) pchFeatureIndexBefore_ = previous;
  }
  pciWrites_.push_back(write);
}

void LinuxPlatform::RestorePchFeatureIndex() {
  if (!pchFeatureIndexBefore_) return;
  const uint32_t value = *pchFeatureIndexBefore_;
  pchFeatureIndexBefore_.reset();
  int fd = pciFds_[static_cast<uint64_t>(kPchDevice) << 3];
  const bool done = fd >= 0 && pwrite(fd, &value, sizeof value, kPchFeatureIndex) == sizeof value;
  pciWrites_.push_back({0, kPchDevice, 0, kPchFeatureIndex, value, done});
}

}  // namespace q64::live
