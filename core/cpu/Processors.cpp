// Collection of the Processor table: enumeration through MP services, the
// description routine run on every processor, and the GETSEC capability query.
#include "cpu/Processors.h"

#include <cstddef>

#include "cpu/SignatureGroups.h"

namespace q64 {
namespace {

constexpr uint32_t kMsrIa32PlatformId = 0x17;
constexpr uint32_t kMsrIa32ApicBase = 0x1B;
constexpr uint32_t kMsrKeyHash0 = 0x20;
constexpr uint32_t kMsrIa32FeatureControl = 0x3A;
constexpr uint32_t kMsrIa32BiosSignId = 0x8B;
constexpr uint32_t kMsrIa32MtrrCap = 0xFE;
constexpr uint32_t kMsrSacmInfo = 0x13A;
constexpr uint32_t kMsrQelCtrlSts = 0x2E7;

// IA32_APIC_BASE bits 35:12; the ID register is at offset 0x20 and the ID
// proper in its bits 31:24. Local APIC registers are read 32 bits wide
// (processor manual for system programming, 11.4.1: narrower accesses are model specific; QEMU's
// local APIC answers a byte read with 0).
constexpr uint64_t kApicBaseMask = 0x0000000FFFFFF000ull;
constexpr uint64_t kApicIdRegister = 0x20;

constexpr uint64_t kCr4Smxe = 1ull << 14;
constexpr uint32_t kGetsecCapabilities = 0;

constexpr uint64_t kQelStsAddress = 0xFED30000;
constexpr uint8_t kSenterDoneSts = 0x01;

uint8_t Bit(uint64_t value, unsigned bit) { return static_cast<uint8_t>((value >> bit) & 1); }

void DecodeCapabilities(ProcessorRecord& record, uint64_t capabilities) {
  record.SmxCapabilities = capabilities;
  record.CapChipsetPresent = Bit(capabilities, 0);
  record.CapEnteraccs = Bit(capabilities, 2);
  record.CapExitac = Bit(capabilities, 3);
  record.CapSenter = Bit(capabilities, 4);
  record.CapSexit = Bit(capabilities, 5);
  record.CapParameters = Bit(capabilities, 6);
  record.CapSmctrl = Bit(capabilities, 7);
  record.CapWakeup = Bit(capabilities, 8);
}

void ZeroRecord(ProcessorRecord& record) {
  auto* bytes = reinterpret_cast<uint8_t*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) bytes[i] = 0;
}

// GETSEC needs CR4.SMXE, so the capabilities need both.
bool CanQueryCapabilities(Platform& platform) {
  return platform.Available(Facility::Cr4) && platform.Available(Facility::Getsec);
}

// The ILP describes itself directly and, with SMX, queries its own
// capabilities right afterwards.
void DescribeIlp(Platform& platform, ProcessorRecord& record, bool queryCapabilities) {
  DescribeProcessor(platform, &record);
  if (record.SmxSupported != 0 && queryCapabilities) {
    uint64_t capabilities = 0;
    QuerySmxCapabilities(platform, &capabilities);
    DecodeCapabilities(record, capabilities);
  }
}

// The records come from pool memory once the count is known, so every
// processor firmware reports has one, however many there are.
uint32_t AllocateRecords(Platform& platform, ProcessorTable& table) {
  uint64_t slots = ProcessorSlotsNeeded(table.ProcessorCount, table.IlpIndex);
  if (slots == 0) return kStatusCpuMemory;
  auto* records =
      static_cast<ProcessorRecord*>(platform.AllocateBuffer(slots * sizeof(ProcessorRecord)));
  if (records == nullptr) return kStatusCpuMemory;
  for (uint64_t i = 0; i < slots; ++i) ZeroRecord(records[i]);
  table.Records = records;
  table.SlotCount = slots;
  return kStatusSuccess;
}

}  // namespace

void DescribeProcessor(Platform& platform, void* argument) {
  auto& record = *static_cast<ProcessorRecord*>(argument);
  record.Described = 1;
  record.ApicIdKnown = 1;

  uint64_t apicBase = platform.MsrRead(kMsrIa32ApicBase) & kApicBaseMask;
  record.ApicId = platform.PhysRead32(apicBase + kApicIdRegister) >> 24;

  // The revision in IA32_BIOS_SIGN_ID is only valid after writing 0 to it
  // and executing CPUID leaf 1 (processor manual for system programming, 10.11.7.1).
  platform.MsrWrite(kMsrIa32BiosSignId, 0);
  CpuidResult leaf1 = platform.CpuidQuery(1, 0);
  record.Signature = leaf1.Eax;
  record.FeatureFlags = leaf1.Ecx;
  record.VmxSupported = Bit(leaf1.Ecx, 5);
  record.SmxSupported = Bit(leaf1.Ecx, 6);
  record.MicrocodeRevision = platform.MsrRead(kMsrIa32BiosSignId) >> 32;

  uint64_t featureControl = platform.MsrRead(kMsrIa32FeatureControl);
  record.FeatureControl = featureControl;
  record.FcLock = Bit(featureControl, 0);
  record.FcVmxInSmx = Bit(featureControl, 1);
  record.FcVmxOutsideSmx = Bit(featureControl, 2);
  record.FcSmrrEnable = Bit(featureControl, 3);
  record.FcSenterLocalEnables = (featureControl >> 8) & 0x7F;
  record.FcSenterGlobalEnable = Bit(featureControl, 15);
  record.FcQveEnable = Bit(featureControl, 18);

  record.SmrrSupported = Bit(platform.MsrRead(kMsrIa32MtrrCap), 11);
  record.PlatformIdMsr = platform.MsrRead(kMsrIa32PlatformId);

  // These MSRs exist only on the models of their group; elsewhere RDMSR
  // raises #GP.
  if (InControlStatusGroup(record.Signature)) record.CtrlSts = platform.MsrRead(kMsrQelCtrlSts);
  if (InBootSealGroup(record.Signature)) record.SacmInfo = platform.MsrRead(kMsrSacmInfo);
  if (InKeyHashGroup(record.Signature)) {
    for (uint32_t i = 0; i < 4; ++i) record.PublicKeyHash[i] = platform.MsrRead(kMsrKeyHash0 + i);
    record.QveSupported = Bit(platform.CpuidQuery(7, 0).Ebx, 2);
  }
}

void QuerySmxCapabilities(Platform& platform, void* resultCell) {
  // GETSEC raises #UD unless CR4.SMXE is set; it is left set.
  uint64_t cr4 = platform.Cr4Read();
  if ((cr4 & kCr4Smxe) == 0) platform.Cr4Write(cr4 | kCr4Smxe);
  *static_cast<uint64_t*>(resultCell) = platform.GetsecLeaf(kGetsecCapabilities);
}

uint32_t CollectProcessors(Platform& platform, ProcessorTable& table) {
  uint64_t count = 0;
  uint64_t ilp = 0;
  bool havePi = platform.MpLocate(MpProtocol::Pi);
  if (havePi) {
    uint64_t value = 0;
    if (platform.ProcessorCount(MpProtocol::Pi, &value) == kEfiSuccess) count = value;
    if (platform.CurrentProcessorIndex(MpProtocol::Pi, &value) == kEfiSuccess) ilp = value;
  }
  // When both protocols exist the framework's numbers win; routines still
  // go through the PI protocol.
  bool haveFramework = platform.MpLocate(MpProtocol::Framework);
  if (haveFramework) {
    uint64_t value = 0;
    if (platform.ProcessorCount(MpProtocol::Framework, &value) == kEfiSuccess) count = value;
    if (platform.CurrentProcessorIndex(MpProtocol::Framework, &value) == kEfiSuccess) ilp = value;
  }
  MpProtocol runner = havePi ? MpProtocol::Pi : MpProtocol::Framework;
  table.ProcessorCount = count;
  table.IlpIndex = ilp;
  if (!havePi && !haveFramework) {
    table.NoMpServices = 1;
    CollectProcessorsFromMadt(platform, table);
    if (table.NoMadt != 0) return kStatusSuccess;
  }

  if (uint32_t status = AllocateRecords(platform, table); status != kStatusSuccess) return status;
  if (table.NoMpServices != 0) RecordMadtApicIds(platform, table);
  const bool queryCapabilities = CanQueryCapabilities(platform);
  table.SmxCapabilitiesUnavailable = queryCapabilities ? 0 : 1;
  DescribeIlp(platform, *ProcessorSlot(table, table.IlpIndex), queryCapabilities);

  if ((platform.PhysRead8(kQelStsAddress) & kSenterDoneSts) != 0 || table.NoMpServices != 0) {
    return kStatusSuccess;
  }

  auto* scratch = static_cast<ProcessorRecord*>(platform.AllocateBuffer(sizeof(ProcessorRecord)));
  if (scratch == nullptr) return kStatusCpuMemory;
  for (uint64_t i = 0; i < table.ProcessorCount; ++i) {
    if (i == table.IlpIndex) continue;
    ZeroRecord(*scratch);
    if (platform.RunOnProcessor(runner, i, DescribeProcessor, scratch) != kEfiSuccess) {
      platform.FreeBuffer(scratch);
      return kStatusRlpInfo;
    }
    platform.CpuPause();
    *ProcessorSlot(table, i) = *scratch;
  }
  platform.FreeBuffer(scratch);
  platform.CpuPause();
  if (!queryCapabilities) return kStatusSuccess;

  for (uint64_t i = 0; i < table.ProcessorCount; ++i) {
    ProcessorRecord& record = *ProcessorSlot(table, i);
    if (i == table.IlpIndex || record.SmxSupported == 0) continue;
    uint64_t capabilities = 0;
    if (platform.RunOnProcessor(runner, i, QuerySmxCapabilities, &capabilities) != kEfiSuccess) {
      return kStatusRlpInfo;
    }
    DecodeCapabilities(record, capabilities);
  }
  return kStatusSuccess;
}

}  // namespace q64
