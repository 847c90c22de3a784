// The records of one run. The driver owns them for the whole run and clears
// them before the first collector runs.
#pragma once

#include "acm/AcmList.h"
#include "app/Results.h"
#include "chipset/Chipset.h"
#include "cpu/Processors.h"
#include "platform/Platform.h"
#include "tpm/Tpm.h"

namespace q64 {

struct RunRecords {
  CheckResults Results;
  ChipsetIdentity Chipset;
  ProcessorTable Processors;
  FlashBiosAcmList FlashAcms;
  TpmState Tpm;
  TpmModuleState TpmModule;
};

}  // namespace q64
