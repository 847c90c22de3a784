#include "host/report/ReportFields.h"

#include "report/ResultBits.h"

namespace q64::host::report {
namespace {

const char* const kElementKeys[] = {"Number", "Name", "Index", "Offset"};

std::string ElementLabel(const Json& element, size_t position) {
  if (element.is_object()) {
    for (const char* key : kElementKeys) {
      auto field = element.find(key);
      if (field != element.end() && (field->is_string() || field->is_number())) {
        std::string value = field->is_string() ? field->get<std::string>() : field->dump();
        return std::string("[") + key + "=" + value + "]";
      }
    }
  }
  return "[" + std::to_string(position) + "]";
}

struct BitSection {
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

const BitSection kWarnings[] = {
    {kWarnNoRlpInfo, "processors"},   {kWarnQrbSinitVersion, "acm"},
    {kWarnUnknownMch, "chipset"},     {kWarnUnknownPch, "chipset"},
    {kWarnMchDisabled, "chipset"},    {kWarnBadMicrocode, "processors"},
    {kWarnNpw, "tpm"},                {kWarnPsReadError, "tpm"},
    {kWarnPsNotInitialized, "tpm"},   {kWarnNvUnlocked, "tpm"},
    {kWarnAuxDeprecated, "tpm"},      {kWarnGfxDrhdShort, "dmar"},
    {kWarnGfxDrhdLong, "dmar"},       {kWarnNoBiosAcm, "acm"},
};

template <size_t N>
std::string Find(const BitSection (&table)[N], uint64_t bit) {
  for (const BitSection& row : table) {
    if (row.bit == bit) return row.section;
  }
  return "";
}

}  // namespace

void FlatFields::Add(const std::string& path, const Json& value) {
  if (values.emplace(path, value).second) order.push_back(path);
}

void FlattenFields(const std::string& path, const Json& value, FlatFields& flat) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      FlattenFields(path.empty() ? it.key() : path + "." + it.key(), it.value(), flat);
    }
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) FlattenFields(path + ElementLabel(value[i], i), value[i], flat);
  } else {
    flat.Add(path, value);
  }
}

const std::vector<std::string>& SectionKeys() {
  static const std::vector<std::string> kKeys = {"processors", "chipset", "launch_registers", "heap",
                                                 "tpm",        "pcr_replay", "acm",           "dmar"};
  return kKeys;
}

std::string SectionTitle(const std::string& key) {
  static const std::map<std::string, std::string> kTitles = {
      {"processors", "CPU Information"},     {"chipset", "Chipset Information"},
      {"launch_registers", "QEL Registers"}, {"heap", "Heap Structures"},
      {"tpm", "TPM Information"},            {"pcr_replay", "PCR17 & PCR18 Check"},
      {"acm", "AC Module"},                  {"dmar", "DMA Remapping (DMAR)"}};
  auto it = kTitles.find(key);
  return it == kTitles.end() ? key : it->second;
}

std::string SectionOfConsoleTitle(const std::string& title) {
  static const std::map<std::string, std::string> kKeys = {
      {"CPU Information", "processors"},     {"Chipset Information", "chipset"},
      {"QEL Registers", "launch_registers"}, {"Heap Structures", "heap"},
      {"TPM Information", "tpm"},            {"PCR Event Log", "tpm"},
      {"PCR17 & PCR18 Check", "pcr_replay"}, {"AC Module", "acm"}};
  auto it = kKeys.find(title);
  return it == kKeys.end() ? "" : it->second;
}

std::string SectionOfFinding(const std::string& id) {
  size_t dot = id.find('.');
  if (dot == std::string::npos) return "";
  std::string mask = id.substr(0, dot);
  uint64_t bit = 0;
  try {
    bit = std::stoull(id.substr(dot + 1), nullptr, 16);
  } catch (const std::exception&) {
    return "";
  }
  if (mask == "errors") {
    if (bit >= kErrDmarNotFound) return "dmar";  // every bit from the DMAR table's on
    return Find(kErrors, bit);
  }
  if (mask == "errors2") {
    if (bit <= kErr2DmarChecksum) return "dmar";  // the DMAR structure and ACPI lookup bits
    return Find(kErrors2, bit);
  }
  if (mask == "warnings") return Find(kWarnings, bit);
  if (mask == "information") return "tpm";  // the LCP owner NV index
  return "";
}

}  // namespace q64::host::report
