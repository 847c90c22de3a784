#include "platforms/profile/ProfilePci.h"

#include "platforms/profile/ProfileLoadState.h"
#include "platforms/profile/YamlFields.h"

namespace q64::sim {
namespace {

constexpr uint64_t kLastRegister = 0xFC;  // mechanism 1 reaches 256 bytes

// A mapping of number to 32-bit number; every key once.
std::map<uint32_t, uint32_t> NumberMap(YamlFields& fields, const yaml::Node& node,
                                       const std::string& key, uint64_t maxKey, bool dwordKeys) {
  std::map<uint32_t, uint32_t> out;
  if (!node.IsMap()) fields.Fail(node, "'" + key + "' must be a mapping of numbers to values");
  for (const auto& item : node) {
    uint64_t at = ParseNumber(item.first, fields.File(), 0, maxKey);
    if (dwordKeys && at % 4 != 0) {
      fields.Fail(item.first, "register offsets are multiples of 4 (32-bit registers)");
    }
    if (out.count(static_cast<uint32_t>(at)) != 0) fields.Fail(item.first, "given twice");
    out[static_cast<uint32_t>(at)] =
        static_cast<uint32_t>(ParseNumber(item.second, fields.File(), 0, 0xFFFFFFFF));
  }
  return out;
}

}  // namespace

void LoadPci(const yaml::Node& node, Profile& profile) {
  if (!node.IsSequence()) {
    throw ProfileError(profile.Source, LineOf(node), "'pci' must be a list");
  }
  std::map<uint32_t, int> lines;  // bus << 8 | device << 3 | function -> line
  auto key = [](const PciFunction& f) { return f.Bus << 8 | f.Device << 3 | f.Function; };
  for (const PciFunction& other : profile.Pci) lines.emplace(key(other), other.Line);
  for (const yaml::Node& item : node) {
    YamlFields fields(item, profile.Source, "pci entry");
    PciFunction function;
    function.Line = LineOf(item);
    function.Name = fields.Text("name", "");
    function.Bus = static_cast<uint32_t>(fields.RequiredNumber("bus", 0, 255));
    function.Device = static_cast<uint32_t>(fields.RequiredNumber("device", 0, 31));
    function.Function = static_cast<uint32_t>(fields.RequiredNumber("function", 0, 7));
    if (yaml::Node registers = fields.Get("registers"); registers.IsDefined()) {
      function.Registers = NumberMap(fields, registers, "registers", kLastRegister, true);
    }
    if (yaml::Node window = fields.Get("feature-window"); window.IsDefined()) {
      YamlFields windowFields(window, profile.Source, "feature-window");
      function.FeatureWindow = true;
      function.FeatureIndex = static_cast<uint32_t>(windowFields.Number("index", 0, 0, 0xFFFFFFFF));
      if (yaml::Node data = windowFields.Get("data"); data.IsDefined()) {
        function.FeatureData = NumberMap(windowFields, data, "data", 0xFFFFFFFF, false);
      }
      windowFields.Finish();
      for (uint32_t reg : {0xE4u, 0xE8u}) {
        if (function.Registers.count(reg) != 0) {
          fields.Fail(window, "registers 0xE4 and 0xE8 belong to the feature window");
        }
      }
    }
    fields.Finish();
    if (auto [at, added] = lines.emplace(key(function), function.Line); !added) {
      fields.Fail(item, "PCI function given twice (also at " + LineRef(at->second) + ")");
    }
    profile.Pci.push_back(std::move(function));
  }
}

}  // namespace q64::sim
