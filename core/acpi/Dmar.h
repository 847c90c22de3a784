// DMA-remapping checks: the DMAR copy against the remapping engines the
// chipset is known to have, the table's checksum and its reserved memory
// region structures. Findings are only bits in the Check results record.
#pragma once

#include <cstdint>

#include "acpi/Acpi.h"
#include "report/Results.h"
#include "chipset/Chipset.h"
#include "common/ByteView.h"
#include "platform/Platform.h"

namespace q64 {

// Reads the expected engine bases (MCHBAR registers) and the graphics
// functions' presence through the platform; reads the DMAR only in the copy.
void CheckDmar(Platform& platform, const DmarCopy& dmar, const ChipsetIdentity& chipset,
               CheckResults& results);

// The GFX engine tests on one DRHD. drhd starts at the structure and runs to
// the end of the DMAR copy; the structure is at least 16 bytes long.
void CheckGfxDrhd(Platform& platform, ByteView drhd, uint64_t expectedBase, CheckResults& results);

struct JsonOut;
// The "dmar" section of the JSON report (acpi/DmarReport.cpp).
void WriteDmarReport(JsonOut& o, const DmarCopy& dmar, bool found);

// A DMAR the firmware does not have (LocateDmar's status 5) is an error.
void CheckDmarFound(uint32_t locateStatus, CheckResults& results);

}  // namespace q64
