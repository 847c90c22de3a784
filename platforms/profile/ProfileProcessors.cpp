#include "platforms/profile/ProfileProcessors.h"

#include <set>
#include <sstream>

#include "platforms/profile/YamlFields.h"

namespace q64::sim {
namespace {

// More processors than any server has, so a typo cannot make millions.
constexpr uint64_t kMaxProcessors = 4096;
constexpr uint32_t kMsrBiosSignId = 0x8B;
// What one entry of a processor's MSR map takes in memory (a tree node with
// its index and value), as counted against the profile's budget.
constexpr uint64_t kMsrEntryBytes = 64;

std::string Hex(uint64_t value) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << value;
  return s.str();
}

CpuidLeaf LoadLeaf(const yaml::Node& node, const std::string& file, const std::string& what,
                   bool* ebxGiven) {
  YamlFields fields(node, file, what);
  CpuidLeaf leaf;
  leaf.Eax = static_cast<uint32_t>(fields.Number("eax", 0, 0, UINT32_MAX));
  if (ebxGiven != nullptr) *ebxGiven = fields.Has("ebx");
  leaf.Ebx = static_cast<uint32_t>(fields.Number("ebx", 0, 0, UINT32_MAX));
  leaf.Ecx = static_cast<uint32_t>(fields.Number("ecx", 0, 0, UINT32_MAX));
  leaf.Edx = static_cast<uint32_t>(fields.Number("edx", 0, 0, UINT32_MAX));
  fields.Finish();
  return leaf;
}

std::map<uint32_t, uint64_t> LoadMsrs(const yaml::Node& node, const std::string& file) {
  if (!node.IsMap()) throw ProfileError(file, LineOf(node), "'msrs' must be a mapping of MSR index to value");
  std::map<uint32_t, uint64_t> msrs;
  for (const auto& item : node) {
    uint32_t index = static_cast<uint32_t>(ParseNumber(item.first, file, 0, UINT32_MAX));
    if (index == kMsrBiosSignId) {
      throw ProfileError(file, LineOf(item.first),
                         "MSR 0x8B is given by 'microcode' and 'bios-sign-id'");
    }
    if (!msrs.emplace(index, ParseNumber(item.second, file)).second) {
      throw ProfileError(file, LineOf(item.first), "MSR " + Hex(index) + " given twice");
    }
  }
  return msrs;
}

}  // namespace

void LoadProcessors(const yaml::Node& node, Profile& profile) {
  const std::string& file = profile.Source;
  YamlFields fields(node, file, "processors");
  ProcessorsProfile& out = profile.Processors;

  yaml::Node list = fields.Get("list");
  if (list.IsDefined()) {
    if (!list.IsSequence()) fields.Fail(list, "'list' must be a list of processors");
    std::set<uint32_t> apicIds;
    for (const yaml::Node& item : list) {
      YamlFields entry(item, file, "processors entry");
      ProcessorProfile processor;
      processor.Line = LineOf(item);
      processor.ApicId = static_cast<uint32_t>(entry.Number("apic-id", 0, 0, UINT32_MAX));
      uint64_t copies = entry.Number("copies", 1, 1, kMaxProcessors);
      if (yaml::Node leaf = entry.Get("cpuid-1"); leaf.IsDefined()) {
        processor.Leaf1 = LoadLeaf(leaf, file, "cpuid-1", &processor.Leaf1EbxGiven);
        processor.Leaf1Given = true;
      }
      if (yaml::Node leaf = entry.Get("cpuid-7"); leaf.IsDefined()) {
        processor.Leaf7 = LoadLeaf(leaf, file, "cpuid-7", nullptr);
        processor.Leaf7Given = true;
      }
      if (yaml::Node msrs = entry.Get("msrs"); msrs.IsDefined()) {
        // Every copy holds its own map, and a map aliased to several
        // processors is made again for each: counted before it is made.
        if (msrs.IsMap()) {
          entry.Charge(item, msrs.size() * kMsrEntryBytes * copies,
                       copies == 1 ? std::string("the MSRs of this processor")
                                   : "the MSRs of its " + std::to_string(copies) + " copies");
        }
        processor.Msrs = LoadMsrs(msrs, file);
      }
      processor.Microcode = entry.Number("microcode", 0, 0, UINT32_MAX);
      processor.BiosSignId = entry.Number("bios-sign-id", 0);
      processor.Cr4 = entry.Number("cr4", processor.Cr4);
      processor.GetsecCapabilities =
          static_cast<uint32_t>(entry.Number("getsec-capabilities", 0, 0, UINT32_MAX));
      processor.Enabled = entry.Bool("enabled", true);
      processor.RunError = entry.Number("run-error", 0);
      processor.RunErrorAfter = entry.Number("run-error-after", 0);
      entry.Finish();

      if (processor.ApicId + (copies - 1) > UINT32_MAX) {
        entry.Fail(item, "APIC IDs of the copies run past 0xFFFFFFFF");
      }
      if (out.List.size() + copies > kMaxProcessors) {
        entry.Fail(item, "more than " + std::to_string(kMaxProcessors) + " processors");
      }
      for (uint64_t k = 0; k < copies; ++k) {
        ProcessorProfile copy = processor;
        copy.ApicId = processor.ApicId + static_cast<uint32_t>(k);
        // A capture keeps what the processors answered, even the same ID
        // twice (an emulator's APIC page may read 0 on every processor).
        if (!apicIds.insert(copy.ApicId).second && !profile.Capture) {
          entry.Fail(item, "APIC ID " + Hex(copy.ApicId) + " given twice");
        }
        out.List.push_back(std::move(copy));
      }
    }
  }
  uint64_t listed = out.List.empty() ? 1 : out.List.size();
  out.Ilp = fields.Number("ilp", 0, 0, listed - 1);
  if (fields.Has("pi-count")) out.PiCount = fields.Number("pi-count", 0, 0, kMaxProcessors);
  if (fields.Has("framework-count")) {
    out.FrameworkCount = fields.Number("framework-count", 0, 0, kMaxProcessors);
  }
  fields.Finish();
}

}  // namespace q64::sim
