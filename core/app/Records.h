// The records of one run. The driver owns them for the whole run and clears
// them before the first collector runs.
#pragma once

#include "acpi/Acpi.h"
#include "report/Results.h"
#include "chipset/Chipset.h"
#include "cpu/Processors.h"
#include "heap/Heap.h"
#include "launchregs/LaunchRegisters.h"
#include "measure/Pcr.h"
#include "acm/AcmList.h"
#include "platform/Platform.h"
#include "report/Unavailable.h"
#include "smbios/Smbios.h"
#include "tpm/Tpm.h"

namespace q64 {

struct RunRecords {
  CheckResults Results;
  ChipsetIdentity Chipset;
  DmarCopy Dmar;
  ProcessorTable Processors;
  LaunchRegisterSnapshot LaunchRegisters;
  HeapTables Heap;
  HeapShown HeapSection;  // what the heap section read and showed
  FlashBiosAcmList FlashAcms;
  TpmState Tpm;
  TpmModuleState TpmModule;
  PcrCheck Pcr;
  AcmList Acm;
  StatusLog Statuses;
  UnavailableFacts Unavailable;  // what the platform could not give at all
  MachineIdentity Machine;       // for the JSON report only
};

}  // namespace q64
