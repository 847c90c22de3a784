// The records of one run. The driver owns them for the whole run and clears
// them before the first collector runs.
#pragma once

#include "acm/AcmList.h"
#include "app/Results.h"
#include "cpu/Processors.h"
#include "platform/Platform.h"

namespace q64 {

struct RunRecords {
  CheckResults Results;
  ProcessorTable Processors;
  AcmList Acm;
  FlashBiosAcmList FlashAcms;
};

}  // namespace q64
