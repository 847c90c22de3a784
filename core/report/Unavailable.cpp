#include "report/Unavailable.h"

#include "report/Console.h"

namespace q64 {
namespace {

constexpr UnavailableFact kFacts[kFacilityCount] = {
    {Facility::Cr4, "cr4", u"Not available: CR4 (ring 0 only); CR4.SMXE was neither read nor set.",
     true},
    {Facility::Getsec, "getsec",
     u"Not available: GETSEC (ring 0 only); GETSEC[CAPABILITIES] was not read.", true},
    {Facility::TisRegisters, "tis",
     u"Not available: TPM TIS registers (held by the TPM driver); ACCESS, VID, DID and RID were "
     u"not read.",
     true},
    // The console never shows the machine's identity, so it says nothing
    // of its absence either.
    {Facility::Smbios, "smbios",
     u"Not available: SMBIOS tables (the capture was made without them); the machine's identity "
     u"was not read.",
     false},
    {Facility::TsegEnd, "tseg-end",
     u"Not available: the register where TSEG ends (B0:D0:F0 0xB4; the capture was made without "
     u"it); TSEG's size was not read.",
     false},
    {Facility::ErrorStatus2, "error-status-2",
     u"Not available: the second error-status register (QEL public space offset 0x8F0; the "
     u"capture was made without it); it was not read.",
     false},
};

}  // namespace

const UnavailableFact* UnavailableFactTable() { return kFacts; }

void CollectUnavailable(Platform& platform, UnavailableFacts& facts) {
  facts.Mask = 0;
  for (const UnavailableFact& fact : kFacts) {
    if (!platform.Available(fact.Which)) facts.Mask |= 1u << static_cast<uint32_t>(fact.Which);
  }
}

void PrintUnavailable(Platform& platform, const UnavailableFacts& facts) {
  for (const UnavailableFact& fact : kFacts) {
    if (!fact.Printed || !IsUnavailable(facts, fact.Which)) continue;
    SetColor(platform, kEfiYellow);
    ConsolePrint(platform, u"%s\n", fact.Text);
    SetColor(platform, kEfiLightGray);
  }
}

}  // namespace q64
