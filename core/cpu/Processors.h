// Per-processor collection through MP services, the processor checks and
// the "CPU Information" section.
#pragma once

#include <cstdint>

#include "report/Results.h"
#include "platform/Platform.h"

namespace q64 {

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
  // The description routine ran on this processor: every field above holds
  // what it read. Without it (processors left alone after a launch, or
  // counted from the MADT) only ApicId may be known, from the MADT.
  uint8_t Described;
  uint8_t ApicIdKnown;
};

// One record per processor number below ProcessorCount, in pool memory sized
// from the count that firmware reports. Firmware whose ILP number is not
// below its own count gets one more slot, after the counted ones, for the
// ILP's record: the ILP is described whatever its number, and no access
// reaches beyond the records.
struct ProcessorTable {
  ProcessorRecord* Records;  // SlotCount records; released by ReleaseProcessors
  uint64_t SlotCount;
  uint64_t ProcessorCount;  // as the firmware reported it
  uint64_t IlpIndex;        // as the firmware reported it
  uint8_t NoMpServices;
  // Neither MP services nor an ACPI MADT: no processor could be counted
  // (the error line is printed) and the table holds no record.
  uint8_t NoMadt;
  // The platform has no CR4 or no GETSEC: no capabilities were queried.
  uint8_t SmxCapabilitiesUnavailable;
};

// Slots a table needs for these numbers: one per counted processor, and one
// more when the ILP's number is not among them. 0 when that many would not
// fit in an address (the allocation then fails as too large).
uint64_t ProcessorSlotsNeeded(uint64_t processorCount, uint64_t ilpIndex);

// The record of processor `number`, or null when the table has none for it
// (a number beyond the count, or a table not yet allocated).
ProcessorRecord* ProcessorSlot(ProcessorTable& table, uint64_t number);
const ProcessorRecord* ProcessorSlot(const ProcessorTable& table, uint64_t number);

// The ILP's record, or a record of zeros when the table holds none.
const ProcessorRecord& IlpRecord(const ProcessorTable& table);

// Returns the records to pool memory; safe on a table never allocated and
// on one already released.
void ReleaseProcessors(Platform& platform, ProcessorTable& table);

// Status 0, 3 (a routine could not run on an RLP) or 4 (no memory for the
// records or the scratch record). On any status the caller releases the
// table with ReleaseProcessors.
// When neither MP services nor an ACPI MADT exist it prints the error,
// sets NoMadt and returns 0 with no record; the caller ends the
// application (exit status 1).
uint32_t CollectProcessors(Platform& platform, ProcessorTable& table);
void DescribeProcessor(Platform& platform, void* record);
void QuerySmxCapabilities(Platform& platform, void* resultCell);
void CollectProcessorsFromMadt(Platform& platform, ProcessorTable& table);
// Gives each counted record the APIC ID of its enabled local APIC structure
// in the MADT, in the order CollectProcessorsFromMadt counted them.
void RecordMadtApicIds(Platform& platform, ProcessorTable& table);

// The MADT's enabled processors (local APIC and x2APIC structures) whose
// APIC ID no collected record has: processors the operating system took
// offline. Stores the first capacity IDs in ids, in MADT order; returns how
// many there are (0 without an MADT).
uint32_t FindOfflineProcessors(Platform& platform, const ProcessorTable& table, uint32_t* ids,
                               uint32_t capacity);

void CheckProcessors(Platform& platform, const ProcessorTable& table, CheckResults& results);
void ShowProcessorSection(Platform& platform, const ProcessorTable& table);
void ShowProcessorRecord(Platform& platform, const ProcessorTable& table, uint64_t index);

struct JsonOut;
struct UnavailableFacts;
// The "processors" section of the JSON report (cpu/ProcessorReport.cpp).
void WriteProcessorsReport(JsonOut& o, const ProcessorTable& table, bool collected,
                           const UnavailableFacts& unavailable);

// QVE supported (CPUID.7 EBX bit 2) and enabled (IA32_FEATURE_CONTROL bit
// 18) on the processor running the program.
bool IlpQveEnabled(const ProcessorTable& table);

struct ChipsetIdentity;
// Boot-integrity profile: a processor that reports one, on a chipset whose
// D22 register says it is active but not both measured and verified.
void CheckBootProfile(const ProcessorTable& table, const ChipsetIdentity& chipset,
                      CheckResults& results);

}  // namespace q64
