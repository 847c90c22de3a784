/*
 * Gives report values comparable names and ties findings and console titles to report sections.
 * FlattenFields walks a JSON tree and collects its scalars in a FlatFields under dotted paths,
 * while the lookups below it translate between section keys, shown titles and finding ids through
 * fixed tables.
 */
#include "host/report/ReportFields.h"

#include "report/FindingSections.h"

namespace q64::host::report {
namespace {

// The order is the priority: an element with both Name and Number is labelled by Number.
const char* const kElementKeys[] = {"Number", "Name", "Index", "Offset"};

// An identifying label keeps a field's path stable when elements are added or reordered;
// {"Number": 2} becomes "[Number=2]" at any position.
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

}  // namespace

// The first value of a path wins and a repeat is dropped, so order and values hold the same paths.
// Two elements with the same label therefore share one set of names.
void FlatFields::Add(const std::string& path, const Json& value) {
  if (values.emplace(path, value).second) order.push_back(path);
}

void FlattenFields(const std::string& path, const Json& value, FlatFields& flat) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // At the root the path is empty, and the key then stands alone without a leading dot.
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

// An unknown key is returned unchanged, so there is still something to show.
std::string SectionTitle(const std::string& key) {
  static const std::map<std::string, std::string> kTitles = {
      {"processors", "CPU Information"},     {"chipset", "Chipset Information"},
      {"launch_registers", "QEL Registers"}, {"heap", "Heap Structures"},
      {"tpm", "TPM Information"},            {"pcr_replay", "PCR17 & PCR18 Check"},
      {"acm", "AC Module"},                  {"dmar", "DMA Remapping (DMAR)"}};
  auto it = kTitles.find(key);
  return it == kTitles.end() ? key : it->second;
}

// Not the exact reverse of SectionTitle: "PCR Event Log" also leads to tpm, and the DMAR title has
// no entry, so it gives an empty string.
std::string SectionOfConsoleTitle(const std::string& title) {
  static const std::map<std::string, std::string> kKeys = {
      {"CPU Information", "processors"},     {"Chipset Information", "chipset"},
      {"QEL Registers", "launch_registers"}, {"Heap Structures", "heap"},
      {"TPM Information", "tpm"},            {"PCR Event Log", "tpm"},
      {"PCR17 & PCR18 Check", "pcr_replay"}, {"AC Module", "acm"}};
  auto it = kKeys.find(title);
  return it == kKeys.end() ? "" : it->second;
}

// Splits the id at its first dot: "errors.0x10" gives the mask "errors" and the bit 16. An id
// without a dot, with an unknown mask or with an unreadable number belongs to no section.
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
  static const std::map<std::string, ResultMask> kMasks = {{"warnings", ResultMask::Warnings},
                                                          {"errors", ResultMask::Errors},
                                                          {"errors2", ResultMask::Errors2},
                                                          {"information", ResultMask::Information}};
  auto known = kMasks.find(mask);
  if (known == kMasks.end()) return "";
  const char* section = FindingSection(known->second, bit);
  return section != nullptr ? section : "";
}

}  // namespace q64::host::report
