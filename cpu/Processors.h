// Per-processor collection through MP services, the processor checks and
// the "CPU Information" section.
#pragma once

#include <cstdint>

#include "app/Results.h"
#include "platform/Platform.h"

namespace q64 {

inline constexpr uint64_t kProcessorSlots = 36;

struct ProcessorRecord {
  uint32_t ApicId;
  uint64_t Signature;
  uint64_t FeatureFlags;
  uint64_t MicrocodeRevision;
  uint8_t SmxSupported;
  uint8_t VmxSupported;
  uint8_t SmrrSupported;
  uint64_t FeatureControl;
  uint8_t FcLock;
  uint8_t FcVmxInSmx;
  uint8_t FcVmxOutsideSmx;
  uint8_t FcSmrrEnable;
  uint64_t FcSenterLocalEnables;
  uint8_t FcSenterGlobalEnable;
  uint8_t FcQveEnable;
  uint8_t CapChipsetPresent;
  uint8_t CapEnteraccs;
  uint8_t CapExitac;
  uint8_t CapSenter;
  uint8_t CapSexit;
  uint8_t CapParameters;
  uint8_t CapSmctrl;
  uint8_t CapWakeup;
  uint64_t SmxCapabilities;
  uint64_t PlatformIdMsr;
  uint64_t CtrlSts;
  uint64_t SacmInfo;
  uint64_t PublicKeyHash[4];
  uint8_t QveSupported;
};

struct ProcessorTable {
  ProcessorRecord Records[kProcessorSlots];
  uint64_t ProcessorCount;  // as the firmware reported it, even beyond the slots
  uint64_t IlpIndex;        // below kProcessorSlots after a successful collection
  uint8_t NoMpServices;
};

// Processors 0 to this count - 1 have a slot: firmware may report more
// processors than the table holds, and only those with a slot are described,
// tested and shown.
constexpr uint64_t DescribedProcessorCount(const ProcessorTable& table) {
  return table.ProcessorCount < kProcessorSlots ? table.ProcessorCount : kProcessorSlots;
}

// Status 0, 3 (a routine could not run on an RLP), 4 (no scratch record) or
// 25 (the ILP's processor number has no slot in the table).
// Ends the application (exit status 1) when neither MP services nor an ACPI
// MADT exist.
uint32_t CollectProcessors(Platform& platform, ProcessorTable& table);
void DescribeProcessor(Platform& platform, void* record);
void QuerySmxCapabilities(Platform& platform, void* resultCell);
void CollectProcessorsFromMadt(Platform& platform, ProcessorTable& table);

void CheckProcessors(Platform& platform, const ProcessorTable& table, CheckResults& results);
void ShowProcessorSection(Platform& platform, const ProcessorTable& table);
void ShowProcessorRecord(Platform& platform, const ProcessorTable& table, uint64_t index);

}  // namespace q64
