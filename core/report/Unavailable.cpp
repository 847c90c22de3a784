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
    {Facility::TpmDevice, "tpm-in-use",
     u"Not available: TPM device /dev/tpm0 (in use by another program); the TPM was neither read "
     u"nor checked.",
     true},
};

constexpr char16_t kNoTisDevice[] =
    u"Not available: TPM TIS registers (no TPM device); ACCESS, VID, DID and RID were not read.";

}  // namespace

const UnavailableFact* UnavailableFactTable() { return kFacts; }

const char16_t* UnavailableText(const UnavailableFacts& facts, const UnavailableFact& fact) {
  if (fact.Which == Facility::TisRegisters && facts.NoTpmDevice) return kNoTisDevice;
  return fact.Text;
}

void CollectUnavailable(Platform& platform, UnavailableFacts& facts) {
  facts.Mask = 0;
  facts.NoTpmDevice = false;
  for (const UnavailableFact& fact : kFacts) {
    if (!platform.Available(fact.Which)) facts.Mask |= 1u << static_cast<uint32_t>(fact.Which);
  }
}

void PrintUnavailable(Platform& platform, const UnavailableFacts& facts) {
  for (const UnavailableFact& fact : kFacts) {
    if (!fact.Printed || !IsUnavailable(facts, fact.Which)) continue;
    SetColor(platform, kEfiYellow);
    ConsolePrint(platform, u"%s\n", UnavailableText(facts, fact));
    SetColor(platform, kEfiLightGray);
  }
}

}  // namespace q64
