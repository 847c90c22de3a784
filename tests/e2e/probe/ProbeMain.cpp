// Q64PROBE.efi: exercises the UEFI platform services one by one inside real
// firmware and prints one line per finding:
//   CHECK <name> PASS|FAIL <detail>   a property the probe can judge itself
//   FACT <name> <value>               a value the rig compares with what it
//                                     configured (processor count, PCI IDs...)
// The last line is "PROBE <n> passed, <m> failed".
#include <openssl/sha.h>

#include "platforms/uefi/CpuOps.h"
#include "platforms/uefi/MsrAccess.h"
#include "platforms/uefi/UefiPlatform.h"

namespace q64::uefi {
namespace {

// MSR accesses that raise #GP. 0x802 (x2APIC ID) faults while the local
// APIC is in xAPIC mode on real processors; QEMU 7.2 under TCG reads it as
// 0 without a fault. A write of 1 to MSR_VM_HSAVE_PA (0xC0010117) faults
// everywhere: reserved bits 11:0 on processors that have it, no such MSR
// on the others, and QEMU checks the bits.
constexpr uint32_t kX2ApicIdMsr = 0x802;
constexpr uint32_t kVmHsavePaMsr = 0xC0010117;
constexpr uint32_t kApicBaseMsr = 0x1B;

class Out {
 public:
  explicit Out(Platform& p) : p_(p) {}
  Out& S(const char* text) {
    while (*text) Put(static_cast<char16_t>(*text++));
    return *this;
  }
  Out& W(const char16_t* text) {
    while (text && *text) Put(*text++);
    return *this;
  }
  Out& Hex(uint64_t value, int digits = 0) {
    char16_t b[16];
    int n = 0;
    do {
      b[n++] = u"0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0 && n < 16);
    while (n < digits && n < 16) b[n++] = u'0';
    S("0x");
    while (n) Put(b[--n]);
    return *this;
  }
  Out& Dec(uint64_t value) {
    char16_t b[20];
    int n = 0;
    do {
      b[n++] = static_cast<char16_t>(u'0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n) Put(b[--n]);
    return *this;
  }
  Out& Bytes(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      Put(u"0123456789abcdef"[data[i] >> 4]);
      Put(u"0123456789abcdef"[data[i] & 0xF]);
    }
    return *this;
  }
  void End() {
    Put(u'\r');
    Put(u'\n');
    Flush();
  }

 private:
  void Put(char16_t c) {
    if (n_ == sizeof buf_ / sizeof buf_[0]) Flush();
    buf_[n_++] = c;
  }
  void Flush() {
    p_.ConsoleWrite(buf_, n_);
    n_ = 0;
  }
  Platform& p_;
  char16_t buf_[96];
  size_t n_ = 0;
};

struct Tally {
  uint64_t passed = 0;
  uint64_t failed = 0;
};

Out& Check(Out& out, Tally& tally, const char* name, bool ok) {
  ++(ok ? tally.passed : tally.failed);
  return out.S("CHECK ").S(name).S(ok ? " PASS " : " FAIL ");
}

bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

void ProbeDigests(Out& out, Tally& tally) {
  static const uint8_t kAbc[3] = {'a', 'b', 'c'};
  static const uint8_t kSha256Abc[32] = {
      0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
      0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  static const uint8_t kSha1Abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                       0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  uint8_t d256[32];
  SHA256_CTX c256;
  SHA256_Init(&c256);
  SHA256_Update(&c256, kAbc, 3);
  SHA256_Final(d256, &c256);
  Check(out, tally, "sha256_abc", SameBytes(d256, kSha256Abc, 32)).Bytes(d256, 32).End();

  uint8_t d1[20];
  SHA_CTX c1;
  SHA1_Init(&c1);
  SHA1_Update(&c1, kAbc, 3);
  SHA1_Final(d1, &c1);
  Check(out, tally, "sha1_abc", SameBytes(d1, kSha1Abc, 20)).Bytes(d1, 20).End();
}

struct MsrProbe {
  uint64_t apicBase;
  uint64_t faultingRead;
  uint64_t writeFaults;
};

// Runs on the processor being probed: one ordinary read, one read that
// faults on real processors, one write that faults everywhere.
void ProbeMsrsHere(Platform& platform, void* argument) {
  auto* result = static_cast<MsrProbe*>(argument);
  result->apicBase = platform.MsrRead(kApicBaseMsr);
  result->faultingRead = platform.MsrRead(kX2ApicIdMsr);
  const uint64_t before = MsrFaultCount();
  platform.MsrWrite(kVmHsavePaMsr, 1);
  result->writeFaults = MsrFaultCount() - before;
}

bool MsrProbeOk(const MsrProbe& r) {
  return (r.apicBase & 0xFFFFF000) == 0xFEE00000 && r.faultingRead == 0 && r.writeFaults == 1;
}

// Once the accesses are over, vector 13 must be free again: a second
// registration succeeds only if ours was withdrawn.
bool GpVectorFree(EFI_SYSTEM_TABLE* st) {
  CpuArchProtocol* cpu = nullptr;
  EFI_GUID guid = kCpuArchGuid;
  if (st->BootServices->LocateProtocol(&guid, nullptr, reinterpret_cast<void**>(&cpu)) !=
          EFI_SUCCESS ||
      cpu == nullptr) {
    return false;
  }
  auto handler = [](INTN, SystemContext) EFIAPI {};
  if (cpu->RegisterInterruptHandler(cpu, 13, handler) != EFI_SUCCESS) return false;
  cpu->RegisterInterruptHandler(cpu, 13, nullptr);
  return true;
}

void ProbeMp(UefiPlatform& platform, EFI_SYSTEM_TABLE* st, Out& out, Tally& tally) {
  MsrProbe ilp{};
  ProbeMsrsHere(platform, &ilp);
  Check(out, tally, "msr_gp_ilp", MsrProbeOk(ilp))
      .S("apicbase=").Hex(ilp.apicBase).S(" read=").Hex(ilp.faultingRead)
      .S(" write_faults=").Dec(ilp.writeFaults).End();
  Check(out, tally, "gp_vector_released_ilp", GpVectorFree(st)).End();

  out.S("FACT mp_framework ").Dec(platform.MpLocate(MpProtocol::Framework) ? 1 : 0).End();
  const bool pi = platform.MpLocate(MpProtocol::Pi);
  out.S("FACT mp_pi ").Dec(pi ? 1 : 0).End();
  if (!pi) return;
  uint64_t count = 0, self = ~0ull;
  const EfiStatus countStatus = platform.ProcessorCount(MpProtocol::Pi, &count);
  const EfiStatus selfStatus = platform.CurrentProcessorIndex(MpProtocol::Pi, &self);
  Check(out, tally, "mp_queries", countStatus == 0 && selfStatus == 0 && self < count)
      .Hex(countStatus).S(" ").Hex(selfStatus).End();
  out.S("FACT cpus ").Dec(count).End();
  out.S("FACT ilp ").Dec(self).End();

  bool allRan = true, allOk = true;
  for (uint64_t n = 0; n < count; ++n) {
    if (n == self) continue;
    MsrProbe rlp{};
    const EfiStatus status = platform.RunOnProcessor(MpProtocol::Pi, n, ProbeMsrsHere, &rlp);
    allRan = allRan && status == 0;
    allOk = allOk && status == 0 && MsrProbeOk(rlp);
    if (status != 0 || !MsrProbeOk(rlp)) {
      out.S("  rlp ").Dec(n).S(" status=").Hex(status).S(" apicbase=").Hex(rlp.apicBase)
          .S(" read=").Hex(rlp.faultingRead).S(" write_faults=").Dec(rlp.writeFaults).End();
    }
  }
  Check(out, tally, "mp_run_each_rlp", allRan).End();
  Check(out, tally, "msr_gp_rlp", allOk).End();
  Check(out, tally, "gp_vector_released_rlp", GpVectorFree(st)).End();
  // Running on the ILP itself is refused by the firmware, and reported.
  MsrProbe none{};
  Check(out, tally, "mp_run_on_ilp_refused",
        platform.RunOnProcessor(MpProtocol::Pi, self, ProbeMsrsHere, &none) != 0 &&
            none.apicBase == 0)
      .End();
}

void ProbePci(UefiPlatform& platform, Out& out, Tally& tally) {
  out.S("FACT pci_00_00_0 ").Hex(platform.PciConfigRead32(0, 0, 0, 0), 8).End();
  out.S("FACT pci_00_1f_0 ").Hex(platform.PciConfigRead32(0, 31, 0, 0), 8).End();

  // The address port must come back as it was found, with interrupts on...
  const uint32_t marker = 0x80000008u;
  OutPort32(0xCF8, marker);
  platform.PciConfigRead32(0, 0, 0, 0);
  const uint32_t after = InPort32(0xCF8);
  const bool ifOn = (ReadFlags() & kFlagsInterruptEnable) != 0;
  Check(out, tally, "pci_cf8_restored", after == marker).Hex(after).End();
  Check(out, tally, "pci_interrupts_kept_on", ifOn).End();
  // ...and interrupts that were off stay off.
  DisableInterrupts();
  platform.PciConfigRead32(0, 0, 0, 0);
  const bool stillOff = (ReadFlags() & kFlagsInterruptEnable) == 0;
  EnableInterrupts();
  Check(out, tally, "pci_interrupts_kept_off", stillOff).End();
  // A register offset is taken dword-aligned: 0x02 reads the same dword as 0x00.
  Check(out, tally, "pci_register_aligned",
        platform.PciConfigRead32(0, 0, 0, 2) == platform.PciConfigRead32(0, 0, 0, 0))
      .End();
}

void ProbeMemory(UefiPlatform& platform, Out& out, Tally& tally) {
  uint64_t rsdp = 0;
  const bool acpi = platform.ConfigTableFind(kAcpi20TableGuid, &rsdp);
  out.S("FACT acpi20 ").Dec(acpi ? 1 : 0).End();
  if (acpi) {
    // "RSD PTR " read at every width must agree byte for byte.
    const uint64_t q = platform.PhysRead64(rsdp);
    bool widths = q == 0x2052545020445352ull;
    for (int i = 0; i < 8; ++i) widths = widths && platform.PhysRead8(rsdp + i) == ((q >> (8 * i)) & 0xFF);
    widths = widths && platform.PhysRead16(rsdp + 2) == ((q >> 16) & 0xFFFF);
    widths = widths && platform.PhysRead32(rsdp + 4) == (q >> 32);
    uint8_t block[8] = {};
    platform.PhysReadBlock(rsdp, block, 8);
    widths = widths && SameBytes(block, reinterpret_cast<const uint8_t*>("RSD PTR "), 8);
    Check(out, tally, "phys_read_widths", widths).Hex(q).End();
    // DMAR through the XSDT (ACPI 6.x, 5.2.5 and 5.2.8), bounded by the
    // XSDT's own length.
    const uint64_t xsdt = platform.PhysRead64(rsdp + 24);
    const uint32_t xsdtLength = platform.PhysRead32(xsdt + 4);
    uint32_t dmarLength = 0;
    for (uint32_t off = 36; xsdtLength <= 0x10000 && off + 8 <= xsdtLength; off += 8) {
      const uint64_t table = platform.PhysRead64(xsdt + off);
      if (platform.PhysRead32(table) == 0x52414D44) dmarLength = platform.PhysRead32(table + 4);
    }
    out.S("FACT dmar_length ").Dec(dmarLength).End();
  }
  const Guid absent = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
  uint64_t unused = 0;
  Check(out, tally, "config_table_absent", !platform.ConfigTableFind(absent, &unused)).End();

  auto* buffer = static_cast<uint8_t*>(platform.AllocateBuffer(65536));
  bool zero = buffer != nullptr;
  for (size_t i = 0; zero && i < 65536; ++i) zero = buffer[i] == 0;
  Check(out, tally, "allocate_zeroed", zero).End();
  platform.FreeBuffer(buffer);

  out.S("FACT tis_viddid ").Hex(platform.PhysRead32(0xFED40F00), 8).End();
  out.S("FACT qel_sts ").Hex(platform.PhysRead8(0xFED30000), 2).End();
}

// probe.bin on the volume holds bytes i * 7 + 3 (mod 256) for i < 5000.
void ProbeFiles(UefiPlatform& platform, Out& out, Tally& tally) {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  FileReadStatus status = platform.FileReadAll(u"fs0:\\probe.bin", &data, &size);
  bool content = status == FileReadStatus::Ok && size == 5000 && data != nullptr;
  for (uint64_t i = 0; content && i < size; ++i) content = data[i] == static_cast<uint8_t>(i * 7 + 3);
  Check(out, tally, "file_read_all", content).Dec(static_cast<uint64_t>(status)).S(" ").Dec(size).End();
  platform.FreeBuffer(data);

  data = reinterpret_cast<uint8_t*>(1);
  size = 1;
  status = platform.FileReadAll(u"fs0:\\no-such-file.bin", &data, &size);
  Check(out, tally, "file_missing_cannot_open",
        status == FileReadStatus::CannotOpen && data == nullptr && size == 0)
      .Dec(static_cast<uint64_t>(status)).End();

  status = platform.FileReadAll(u"fs0:\\empty.bin", &data, &size);
  Check(out, tally, "file_empty", status == FileReadStatus::Ok && size == 0 && data != nullptr)
      .Dec(static_cast<uint64_t>(status)).End();
  platform.FreeBuffer(data);
}

// TPM2_GetCapability(TPM_CAP_TPM_PROPERTIES, TPM_PT_MANUFACTURER, 1).
const uint8_t kTpm2GetManufacturer[22] = {0x80, 0x01, 0, 0, 0, 22, 0, 0, 0x01, 0x7A, 0, 0, 0,
                                          6,    0,    0, 1, 5, 0, 0, 0,    1};
// TPM2_NV_Read of index 0x01800001, 70 bytes, password session (empty).
const uint8_t kTpm2NvReadPs[35] = {0x80, 0x02, 0, 0, 0, 35, 0, 0, 0x01, 0x4E, 0x01, 0x80,
                                   0x00, 0x01, 0x01, 0x80, 0x00, 0x01, 0, 0, 0, 9, 0x40, 0,
                                   0, 9, 0, 0, 0, 0, 0, 0, 70, 0, 0};
// TPM_GetCapability(TPM_CAP_PROPERTY, TPM_CAP_PROP_MANUFACTURER), TPM 1.2.
const uint8_t kTpm12GetManufacturer[22] = {0x00, 0xC1, 0, 0, 0, 22, 0, 0, 0, 0x65, 0, 0, 0,
                                           5,    0,    0, 0, 4, 0, 0, 1, 3};

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

void ProbeTpm(UefiPlatform& platform, Out& out, Tally& tally) {
  const bool tcg2 = platform.Tcg2Locate();
  const bool tcg = platform.TcgLocate();
  out.S("FACT tcg2 ").Dec(tcg2 ? 1 : 0).End();
  out.S("FACT tcg ").Dec(tcg ? 1 : 0).End();
  uint8_t response[1024] = {};
  if (tcg2) {
    EfiStatus s = platform.Tcg2SubmitCommand(kTpm2GetManufacturer, sizeof kTpm2GetManufacturer,
                                             response, sizeof response);
    Check(out, tally, "tcg2_submit", s == 0 && Be32(response + 6) == 0)
        .Hex(s).S(" rc=").Hex(Be32(response + 6)).End();
    // Response: header 10, moreData 1, capability 4, count 4, property 4, value 4.
    out.S("FACT tpm2_manufacturer ").Hex(Be32(response + 23), 8).End();
    for (auto& b : response) b = 0;
    // TPM_RC_RETRY (0x922): the TPM asks for the command again, as it may
    // while its self-test is still running.
    int tries = 0;
    do {
      if (tries) platform.StallMicroseconds(10000);
      s = platform.Tcg2SubmitCommand(kTpm2NvReadPs, sizeof kTpm2NvReadPs, response,
                                     sizeof response);
    } while (s == 0 && Be32(response + 6) == 0x922 && ++tries < 100);
    out.S("FACT tpm2_nv_read_retries ").Dec(tries).End();
    out.S("FACT tpm2_nv_01800001 ");
    if (s == 0 && Be32(response + 6) == 0) {
      out.Bytes(response + 16, 70).End();
    } else {
      out.S("rc=").Hex(s).S("/").Hex(Be32(response + 6)).End();
    }
  }
  if (tcg) {
    uint8_t r12[256] = {};
    EfiStatus s = platform.TcgPassThrough(kTpm12GetManufacturer, sizeof kTpm12GetManufacturer, r12,
                                          sizeof r12);
    Check(out, tally, "tcg_passthrough", s == 0 && Be32(r12 + 6) == 0)
        .Hex(s).S(" rc=").Hex(Be32(r12 + 6)).End();
    // Response: header 10, respSize 4, value 4.
    out.S("FACT tpm12_manufacturer ").Hex(Be32(r12 + 14), 8).End();
  }
}

void ProbeProcessor(UefiPlatform& platform, Out& out, Tally& tally) {
  const CpuidResult leaf1 = platform.CpuidQuery(1, 0);
  out.S("FACT cpuid1_eax ").Hex(leaf1.Eax, 8).End();
  out.S("FACT smx ").Dec((leaf1.Ecx >> 6) & 1).End();
  const uint64_t cr4 = platform.Cr4Read();
  platform.Cr4Write(cr4);
  Check(out, tally, "cr4_roundtrip", platform.Cr4Read() == cr4).Hex(cr4).End();
  const uint64_t t0 = ReadTsc();
  platform.StallMicroseconds(20000);
  const uint64_t t1 = ReadTsc();
  Check(out, tally, "stall_advances_tsc", t1 > t0).Dec(t1 - t0).End();
  platform.CpuPause();
}

// Started as a plain image, without the shell's parameters, the program
// must refuse to run and say so in its status.
void ProbeStartWithoutShell(UefiPlatform& platform, EFI_HANDLE self, EFI_SYSTEM_TABLE* st,
                            Out& out, Tally& tally) {
  uint8_t* image = nullptr;
  uint64_t size = 0;
  if (platform.FileReadAll(u"fs0:\\QUORLIN64.efi", &image, &size) != FileReadStatus::Ok) {
    Check(out, tally, "program_without_shell_refused", false).S("cannot read QUORLIN64.efi").End();
    return;
  }
  EFI_HANDLE child = nullptr;
  EFI_STATUS status = st->BootServices->LoadImage(FALSE, self, nullptr, image, size, &child);
  platform.FreeBuffer(image);
  if (status != EFI_SUCCESS) {
    Check(out, tally, "program_without_shell_refused", false).S("LoadImage ").Hex(status).End();
    return;
  }
  UINTN exitDataSize = 0;
  status = st->BootServices->StartImage(child, &exitDataSize, nullptr);
  Check(out, tally, "program_without_shell_refused", status == EFI_UNSUPPORTED).Hex(status).End();
}

}  // namespace
}  // namespace q64::uefi

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable) {
  using namespace q64::uefi;
  UefiPlatform platform(image, systemTable);
  uint64_t argc = 0;
  const char16_t* const* argv = nullptr;
  if (!platform.OpenShellArguments(&argc, &argv)) return EFI_UNSUPPORTED;
  Out out(platform);
  Tally tally;
  Check(out, tally, "shell_arguments", argc >= 1 && argv != nullptr && argv[0] != nullptr)
      .W(argc ? argv[0] : u"").End();
  Check(out, tally, "text_output_located", platform.LocateTextOutput()).End();
  ProbeDigests(out, tally);
  // One console write longer than the glue's chunk: the rig finds the line
  // "LONG " followed by 300 characters cycling through A to Z.
  char16_t longLine[307];
  longLine[0] = u'L', longLine[1] = u'O', longLine[2] = u'N', longLine[3] = u'G', longLine[4] = u' ';
  for (int i = 0; i < 300; ++i) longLine[5 + i] = static_cast<char16_t>(u'A' + i % 26);
  longLine[305] = u'\r';
  longLine[306] = u'\n';
  platform.ConsoleWrite(longLine, 307);
  ProbeProcessor(platform, out, tally);
  ProbeMp(platform, systemTable, out, tally);
  ProbePci(platform, out, tally);
  ProbeMemory(platform, out, tally);
  ProbeFiles(platform, out, tally);
  ProbeTpm(platform, out, tally);
  ProbeStartWithoutShell(platform, image, systemTable, out, tally);
  out.S("PROBE ").Dec(tally.passed).S(" passed, ").Dec(tally.failed).S(" failed").End();
  platform.CloseShellArguments();
  return tally.failed == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
