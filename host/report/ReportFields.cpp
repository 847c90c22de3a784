/*
 * Turns a report's nested JSON into a flat list of paths and values, and relates sections, their
 * titles and findings. FlattenFields walks the value and has ElementLabel name the list elements:
 * by IdentityLabel first, then by a naming key, then by position. Scalars end up in FlatFields,
 * which keeps both their order and a lookup by path. Names rest on content where they can, so that
 * a path can still mean the same element after the list's order changes. The section functions are
 * table lookups; a key without an entry in SectionTitle is shown as itself.
 */
#include "host/report/ReportFields.h"

#include "report/FindingSections.h"

namespace q64::host::report {
namespace {

// Tried in this order: an element with both a Number and a Name is named by its Number.
const char* const kElementKeys[] = {"Number", "Name", "Index", "Offset"};

// A string is taken without the quotes that dump() would put around it; other values become their
// JSON text.
std::string ScalarText(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Null, booleans, lists and objects cannot name anything; the callers then fall back to their next
// choice.
bool Names(const Json& field) { return field.is_string() || field.is_number(); }

// The identity of an element of the lists whose elements people name by
// their content: a processor by its APIC ID (the numbering follows the
// firmware's enumeration order), a DMAR structure by its type with its
// register base address, else its first device scope (the byte offset
// moves whenever a structure before it goes). Empty for other lists.
std::string IdentityLabel(const std::string& list, const Json& element) {
  if (!element.is_object()) return "";
  if (list == "processors.Records") {
    auto apic = element.find("ApicId");
    if (apic != element.end() && Names(*apic)) return "[ApicId=" + ScalarText(*apic) + "]";
    return "";
  }
  if (list == "dmar.Structures") {
    auto type = element.find("Type");
    if (type == element.end() || !Names(*type)) return "";
    std::string label = "[Type=" + ScalarText(*type);
    auto base = element.find("BaseAddress");
    auto scopes = element.find("Scopes");
    // Type 0 with BaseAddress "0xFED90000" gives [Type=0,BaseAddress=0xFED90000]. With neither a
    // base nor a usable scope the label is the type alone.
    if (base != element.end() && Names(*base)) {
      label += ",BaseAddress=" + ScalarText(*base);
    } else if (scopes != element.end() && scopes->is_array() && !scopes->empty() && (*scopes)[0].is_object()) {
      // Only the first scope counts: StartBus 0 and a Path of "1F" and "0" give ",Scope=0:1F:0".
      const Json& scope = (*scopes)[0];
      std::string path;
      if (auto bus = scope.find("StartBus"); bus != scope.end() && Names(*bus)) path = ScalarText(*bus);
      if (auto entries = scope.find("Path"); entries != scope.end() && entries->is_array()) {
        for (const Json& entry : *entries) path += ":" + (entry.is_string() ? entry.get<std::string>() : entry.dump());
      }
      label += ",Scope=" + path;
    }
    return label + "]";
  }
  return "";
}

std::string ElementLabel(const std::string& list, const Json& element, size_t position) {
  std::string identity = IdentityLabel(list, element);
  if (!identity.empty()) return identity;
  if (element.is_object()) {
    for (const char* key : kElementKeys) {
      auto field = element.find(key);
      if (field != element.end() && Names(*field)) {
        return std::string("[") + key + "=" + ScalarText(*field) + "]";
      }
    }
  }
  return "[" + std::to_string(position) + "]";
}

}  // namespace

void FlatFields::Add(const std::string& path, const Json& value) {
  if (index.count(path) != 0) return;
  fields.emplace_back(path, value);
  // The key has to be a view of the string just stored in the deque. A view of the caller's path
  // would dangle once that string is gone.
  index.emplace(fields.back().first, fields.size() - 1);
}

const Json* FlatFields::Find(std::string_view path) const {
  auto it = index.find(path);
  return it == index.end() ? nullptr : &fields[it->second].second;
}

void FlattenFields(const std::string& path, const Json& value, FlatFields& flat) {
  // An explicit stack, not recursion: a report's nesting never reaches the
  // program's own stack.
  struct Step {
    std::string path;
    const Json* value;
  };
  std::vector<Step> pending{{path, &value}};
  while (!pending.empty()) {
    Step step = std::move(pending.back());
    pending.pop_back();
    const Json& v = *step.value;
    std::vector<Step> children;
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        children.push_back({step.path.empty() ? it.key() : step.path + "." + it.key(), &it.value()});
      }
    } else if (v.is_array()) {
      // Two elements with one name are told apart by their order: "#2".
      std::map<std::string, size_t> named;
      for (size_t i = 0; i < v.size(); ++i) {
        std::string label = ElementLabel(step.path, v[i], i);
        size_t n = ++named[label];
        // The number goes inside the bracket: a second [Name=a] becomes [Name=a#2]. Without it
        // both elements would share their paths, and Add, which keeps the first value of a path,
        // would drop the second one's fields.
        if (n > 1) label.insert(label.size() - 1, "#" + std::to_string(n));
        children.push_back({step.path + label, &v[i]});
      }
    } else {
      flat.Add(step.path, v);
      continue;
    }
    // Pushed last to first because the stack is popped from its end; the fields thus come out in
    // document order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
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

// Not the exact inverse of SectionTitle: two console titles lead to tpm.
std::string SectionOfConsoleTitle(const std::string& title) {
  static const std::map<std::string, std::string> kKeys = {
      {"CPU Information", "processors"},     {"Chipset Information", "chipset"},
      {"QEL Registers", "launch_registers"}, {"Heap Structures", "heap"},
      {"TPM Information", "tpm"},            {"PCR Event Log", "tpm"},
      {"PCR17 & PCR18 Check", "pcr_replay"}, {"AC Module", "acm"}};
  auto it = kKeys.find(title);
  return it == kKeys.end() ? "" : it->second;
}

// Splits at the first dot: "errors.0x10" becomes the mask errors and bit 16, as stoull in base 16
// accepts the 0x. An id without a dot, without hex digits after it, with a number past 64 bits or
// with an unknown mask gives an empty key.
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
