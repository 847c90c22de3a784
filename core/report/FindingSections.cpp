/*
 * Maps one result bit to the key of the report section that holds the data behind it.
 * FindingSection picks the rule by mask: errors first go through a range test that catches the
 * DMAR bits and then through a table, warnings use a table alone, and information bits share one
 * fixed answer. The tables are constant and the returned keys are string literals, so callers
 * neither free nor copy them.
 */
#include "report/FindingSections.h"

#include "report/ResultBits.h"

namespace q64 {
namespace {

struct BitSection {
  // Exactly one flag per row, since Find compares the whole value; two flags combined match no
  // row.
  uint64_t bit;
  const char* section;
};

// Each check's bit with the section whose data it judges.
const BitSection kErrors[] = {
    {kErrNoRlpInfo, "processors"},        {kErrNoSmx, "processors"},
    {kErrFeatureControl, "processors"},   {kErrFeatureControlDiffers, "processors"},
    {kErrMicrocodeDiffers, "processors"}, {kErrSenterEnables, "processors"},
    {kErrCtrlStsUnlocked, "processors"},  {kErrMchNotQel, "chipset"},
    {kErrPchNotQel, "chipset"},           {kErrSinitRegion, "launch_registers"},
    {kErrHeapRegion, "launch_registers"}, {kErrDprSize, "launch_registers"},
    {kErrDprLock, "launch_registers"},    {kErrDprMismatch, "launch_registers"},
    {kErrMcDprEnableLock, "launch_registers"}, {kErrDprTopTseg, "launch_registers"},
    {kErrQelReset, "launch_registers"},   {kErrBiosOsDataSize, "heap"},
    {kErrTis, "tpm"},                     {kErrAuxNotAllocated, "tpm"},
    {kErrNoTpm, "tpm"},                   {kErrCapabilities, "tpm"},
    {kErrDisabled, "tpm"},                {kErrDeactivated, "tpm"},
    {kErrAuxNotInitialized, "tpm"},       {kErrPcr17, "tpm"},
    {kErrPcr18, "tpm"},                   {kErrPcr0To15, "tpm"},
    {kErrTwoAuxIndices, "tpm"},
};

const BitSection kErrors2[] = {
    {kErr2SinitBelowHeap, "launch_registers"}, {kErr2HeapBelowTseg, "launch_registers"},
    {kErr2MvmmRoom, "launch_registers"},       {kErr2ScratchDigest, "pcr_replay"},
    {kErr2SinitHashExtended, "pcr_replay"},    {kErr2LegacyPcr17, "pcr_replay"},
    {kErr2LegacyPcr18, "pcr_replay"},          {kErr2SinitDigest, "pcr_replay"},
    {kErr2DetailsPcr17, "pcr_replay"},         {kErr2AuthoritiesPcr18, "pcr_replay"},
    {kErr2SinitSize, "pcr_replay"},            {kErr2BiosAcId, "tpm"},
    {kErr2PostSenterAux, "tpm"},               {kErr2CsNotLocked, "chipset"},
    {kErr2FmaProfile, "chipset"},              {kErr2QveIndex, "tpm"},
};

// The warnings have no range test ahead of the lookup, so their DMAR bits need rows of their own
// here.
const BitSection kWarnings[] = {
    {kWarnNoRlpInfo, "processors"},   {kWarnQrbSinitVersion, "acm"},
    {kWarnUnknownMch, "chipset"},     {kWarnUnknownPch, "chipset"},
    {kWarnMchDisabled, "chipset"},    {kWarnBadMicrocode, "processors"},
    {kWarnNpw, "tpm"},                {kWarnPsReadError, "tpm"},
    {kWarnPsNotInitialized, "tpm"},   {kWarnNvUnlocked, "tpm"},
    {kWarnAuxDeprecated, "tpm"},      {kWarnGfxDrhdShort, "dmar"},
    {kWarnGfxDrhdLong, "dmar"},       {kWarnNoBiosAcm, "acm"},
};

// Linear search; N is deduced from the array, so rows can be added without keeping a count. Null
// means the bit has no row.
template <unsigned long N>
const char* Find(const BitSection (&table)[N], uint64_t bit) {
  for (const BitSection& row : table) {
    if (row.bit == bit) return row.section;
  }
  return nullptr;
}

}  // namespace

const char* FindingSection(ResultMask mask, uint64_t bit) {
  switch (mask) {
    case ResultMask::Errors:
      // Compares by magnitude, which works because bit holds a single flag. It runs before the
      // lookup, so a row in kErrors at or above this value would never be reached.
      if (bit >= kErrDmarNotFound) return "dmar";  // every bit from the DMAR table's on
      return Find(kErrors, bit);
    case ResultMask::Errors2:
      // Here the DMAR flags are the lowest ones, so the test runs the other way; a new flag needs
      // a row in kErrors2 only if it lies above this limit.
      if (bit <= kErr2DmarChecksum) return "dmar";  // the DMAR structure and ACPI lookup bits
      return Find(kErrors2, bit);
    case ResultMask::Warnings:
      return Find(kWarnings, bit);
    case ResultMask::Information:
      return "tpm";  // the LCP owner NV index
  }
  // Reached only when mask holds none of the four enumerators, as every case returns.
  return nullptr;
}

}  // namespace q64
