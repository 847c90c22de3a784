/*
 * Records which facilities the platform cannot give and supplies a line of text for each.
 * CollectUnavailable asks the platform and fills a mask; PrintUnavailable and the JSON sections
 * then walk the same table and get their wording from UnavailableText. That function prefers a
 * line that fits the run, such as the one SetOfflineProcessors builds, to the fixed text.
 */
#include "report/Unavailable.h"

#include "report/Console.h"
#include "report/Format.h"

namespace q64 {
namespace {

// Row order is the order of output. The last field is the Printed flag: a row with false is left
// out on the console but can still appear in the JSON report.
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
    // The line names them: SetOfflineProcessors.
    {Facility::EveryProcessor, "offline-processors",
     u"Not available: processors the MADT lists are offline; they were not read.", true},
    {Facility::ErrorStatus2, "error-status-2",
     u"Not available: the second error-status register (QEL public space offset 0x8F0; the "
     u"capture was made without it); it was not read.",
     false},
};

constexpr char16_t kNoTisDevice[] =
    u"Not available: TPM TIS registers (no TPM device); ACCESS, VID, DID and RID were not read.";

}  // namespace

const UnavailableFact* UnavailableFactTable() { return kFacts; }

// Builds the whole line once and keeps it in the facts. Two processors with IDs 0x10 and 0x12 give
// "2 processors offline (APIC IDs 0x10, 0x12)". ids needs an entry for each listed processor only.
void SetOfflineProcessors(UnavailableFacts& facts, uint32_t count, const uint32_t* ids) {
  facts.OfflineCount = count;
  const uint32_t listed = count < kListedOfflineProcessors ? count : kListedOfflineProcessors;
  for (uint32_t i = 0; i < listed; ++i) facts.OfflineApicIds[i] = ids[i];
  char16_t* out = facts.OfflineText;
  // Keeps one unit back for the zero written at the end.
  const size_t capacity = kOfflineTextSize - 1;
  size_t used = 0;
  auto add = [&](const char16_t* format, PrintArg arg) {
    used += FormatText(out + used, capacity - used, format, &arg, 1);
  };
  add(count == 1 ? u"Not available: %d processor offline (APIC ID "
                 : u"Not available: %d processors offline (APIC IDs ",
      count);
  for (uint32_t i = 0; i < listed; ++i) add(i == 0 ? u"0x%X" : u", 0x%X", ids[i]);
  // OfflineCount and the line keep the full number; the dots show that the ID list was cut.
  if (listed < count) add(u"%s", u", ...");
  add(u"%s", count == 1 ? u"); it was not read." : u"); they were not read.");
  out[used] = 0;
}

const char16_t* UnavailableText(const UnavailableFacts& facts, const UnavailableFact& fact) {
  if (fact.Which == Facility::TisRegisters && facts.NoTpmDevice) return kNoTisDevice;
  if (fact.Which == Facility::EveryProcessor && facts.OfflineCount != 0) return facts.OfflineText;
  return fact.Text;
}

// Call this before SetOfflineProcessors: it resets the count and NoTpmDevice, so details set
// earlier would be lost.
void CollectUnavailable(Platform& platform, UnavailableFacts& facts) {
  facts.Mask = 0;
  facts.NoTpmDevice = false;
  facts.OfflineCount = 0;
  for (const UnavailableFact& fact : kFacts) {
    // The facility's value is its bit position, so values must stay below 32.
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
