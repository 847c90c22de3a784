/*
 * Turns the YAML of a flash part into a sorted list of modules that do not overlap and end at or
 * below 4 GiB, and builds ACM bytes from named fields. LoadFlash takes each module's bytes from
 * ParseModuleContents, which either hands on to ParseContents or runs ParseAcmSpec and BuildAcm,
 * and then splits them into the runs that are known. Code after a Fail counts on it not returning.
 * CheckFlashPlacement compares the flash size with the memory regions, so both must be loaded
 * before it runs.
 */
#include "platforms/profile/ProfileAcm.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "platforms/profile/ProfileLoadState.h"

namespace q64::sim {
namespace {

// One past the last flash address. The part ends here, so its base is this minus its size.
constexpr uint64_t k4GiB = 0x100000000;
constexpr uint64_t kFlashMin = 0x300000;   // the whole scanned window
constexpr uint64_t kFlashMax = 0x1000000;  // 16 MiB

// The bounds handed to Number match the width of the type, here and in the two functions below, so
// the cast drops nothing from a number within them.
uint32_t U32(YamlFields& fields, const std::string& key, uint32_t fallback) {
  return static_cast<uint32_t>(fields.Number(key, fallback, 0, 0xFFFFFFFF));
}
uint16_t U16(YamlFields& fields, const std::string& key, uint16_t fallback) {
  return static_cast<uint16_t>(fields.Number(key, fallback, 0, 0xFFFF));
}
uint8_t U8(YamlFields& fields, const std::string& key, uint8_t fallback) {
  return static_cast<uint8_t>(fields.Number(key, fallback, 0, 0xFF));
}
// Leaves out unset when the key is absent, which keeps "use the builder's default" apart from an
// explicit 0. The caller must pass a max that fits T.
template <typename T>
void Optional(YamlFields& fields, const std::string& key, std::optional<T>& out, uint64_t max) {
  if (fields.Has(key)) out = static_cast<T>(fields.Number(key, 0, 0, max));
}

// Gives either no numbers (key absent) or exactly count of them. Callers copy the result into
// fixed arrays by its size, so an absent key leaves their defaults alone and a present one cannot
// run past the array.
std::vector<uint64_t> NumberList(YamlFields& fields, const std::string& key, size_t count,
                                 uint64_t max) {
  yaml::Node node = fields.Get(key);
  if (!node.IsDefined()) return {};
  if (!node.IsSequence() || node.size() != count) {
    fields.Fail(node, "'" + key + "' must be a list of " + std::to_string(count) + " numbers");
  }
  std::vector<uint64_t> out;
  for (const yaml::Node& item : node) out.push_back(ParseNumber(item, fields.File(), 0, max));
  return out;
}

// The fallback applies only when the key is absent. Bytes that are given replace it whole, without
// padding to its length.
std::vector<uint8_t> HexUpTo(YamlFields& fields, const std::string& key,
                             const std::vector<uint8_t>& fallback, size_t limit) {
  yaml::Node node = fields.Get(key);
  if (!node.IsDefined()) return fallback;
  std::vector<uint8_t> bytes = ParseHexBytes(node, fields.File());
  if (bytes.size() > limit) {
    fields.Fail(node, "'" + key + "' holds at most " + std::to_string(limit) + " bytes");
  }
  return bytes;
}

// A 8192-bit key; real modules carry 2048- and 3072-bit ones.
constexpr size_t kAcmKeyLimit = 1024;

}  // namespace

// The initial values of AcmSpec serve as fallbacks, so an empty mapping describes the default
// module. Fields are not compared with one another: chipset-count may say 5 beside a list of two
// entries, and size may differ from the bytes built.
AcmSpec ParseAcmSpec(const yaml::Node& node, const std::string& file) {
  YamlFields f(node, file, "acm");
  AcmSpec s;
  s.ModuleType = U32(f, "module-type", s.ModuleType);
  s.HeaderLen = U32(f, "header-len", s.HeaderLen);
  s.HeaderVersion = U32(f, "header-version", s.HeaderVersion);
  s.ChipsetId = U16(f, "chipset-id", s.ChipsetId);
  s.Flags = U16(f, "flags", s.Flags);
  s.ModuleVendor = U32(f, "module-vendor", s.ModuleVendor);
  s.Date = U32(f, "date", s.Date);
  Optional(f, "size", s.Size, 0xFFFFFFFF);
  s.CpuMinAcmVersion = U32(f, "cpu-min-acm-version", s.CpuMinAcmVersion);
  s.CodeControl = U32(f, "code-control", s.CodeControl);
  s.ErrorEntryPoint = U32(f, "error-entry-point", s.ErrorEntryPoint);
  s.GdtLimit = U32(f, "gdt-limit", s.GdtLimit);
  s.GdtBasePtr = U32(f, "gdt-base", s.GdtBasePtr);
  s.SegSel = U32(f, "seg-sel", s.SegSel);
  s.EntryPoint = U32(f, "entry-point", s.EntryPoint);
  Optional(f, "key-size", s.KeySize, 0xFFFFFFFF);
  s.ScratchSize = U32(f, "scratch-size", s.ScratchSize);
  s.Key = HexUpTo(f, "key", s.Key, kAcmKeyLimit);
  s.Exponent = U32(f, "exponent", s.Exponent);
  s.Signature = HexUpTo(f, "signature", s.Signature, 256);

  std::vector<uint64_t> uuid = NumberList(f, "uuid", 4, 0xFFFFFFFF);
  for (size_t i = 0; i < uuid.size(); ++i) s.Uuid[i] = static_cast<uint32_t>(uuid[i]);
  s.AcmType = U8(f, "acm-type", s.AcmType);
  s.Version = U8(f, "version", s.Version);
  Optional(f, "length", s.Length, 0xFFFF);
  Optional(f, "chipset-id-list", s.ChipsetIdList, 0xFFFFFFFF);
  // Held to the builder's layout limit because it decides where bytes are laid. chipset-id-list is
  // just a number stored in the table and may take any 32-bit value.
  Optional(f, "lists-at", s.ListsAt, kAcmBuildLimit);
  s.OsSinitDataVer = U32(f, "os-sinit-data-ver", s.OsSinitDataVer);
  s.MleHeaderVer = U32(f, "mle-header-ver", s.MleHeaderVer);
  s.Capabilities = U32(f, "capabilities", s.Capabilities);
  s.AcmVersion = U8(f, "acm-version", s.AcmVersion);
  std::vector<uint64_t> revision = NumberList(f, "acm-revision", 3, 0xFF);
  for (size_t i = 0; i < revision.size(); ++i) s.AcmRevision[i] = static_cast<uint8_t>(revision[i]);
  Optional(f, "processor-id-list", s.ProcessorIdList, 0xFFFFFFFF);

  if (yaml::Node list = f.Get("chipsets"); list.IsDefined()) {
    if (!list.IsSequence()) f.Fail(list, "'chipsets' must be a list");
    for (const yaml::Node& item : list) {
      YamlFields e(item, file, "chipsets entry");
      AcmChipsetEntry entry;
      entry.Flags = U32(e, "flags", entry.Flags);
      entry.VendorId = U16(e, "vendor-id", entry.VendorId);
      entry.DeviceId = U16(e, "device-id", entry.DeviceId);
      entry.RevisionId = U16(e, "revision-id", entry.RevisionId);
      e.Finish();
      s.Chipsets.push_back(entry);
    }
  }
  Optional(f, "chipset-count", s.ChipsetCount, 0xFFFFFFFF);
  if (yaml::Node list = f.Get("processors"); list.IsDefined()) {
    if (!list.IsSequence()) f.Fail(list, "'processors' must be a list");
    for (const yaml::Node& item : list) {
      YamlFields e(item, file, "processors entry");
      AcmProcessorEntry entry;
      entry.Fms = U32(e, "fms", entry.Fms);
      entry.FmsMask = U32(e, "fms-mask", entry.FmsMask);
      // Read without bounds, as both platform fields are 64 bits wide.
      entry.PlatformId = e.Number("platform-id", entry.PlatformId);
      entry.PlatformMask = e.Number("platform-mask", entry.PlatformMask);
      e.Finish();
      s.Processors.push_back(entry);
    }
  }
  Optional(f, "processor-count", s.ProcessorCount, 0xFFFFFFFF);
  // This cap and the one on bytes matter because the built module is charged only after BuildAcm
  // has allocated it.
  s.CodeSize = static_cast<uint32_t>(f.Number("code-size", s.CodeSize, 0, 0x400000));
  Optional(f, "bytes", s.Bytes, 0x1000000);
  f.Finish();
  return s;
}

// For an ACM the given vector is left as it came, since there are no unknown bytes to mark.
std::vector<uint8_t> ParseModuleContents(YamlFields& fields, const std::string& baseDirectory,
                                         std::vector<bool>* given) {
  if (!fields.Has("acm")) return ParseContents(fields, baseDirectory, given);
  yaml::Node node = fields.Get("acm");
  for (const char* other : {"hex", "text", "source", "size", "fill"}) {
    if (fields.Has(other)) fields.Fail(node, std::string("give either acm or ") + other);
  }
  std::vector<uint8_t> bytes = BuildAcm(ParseAcmSpec(node, fields.File()));
  fields.Charge(node, bytes.size(), "this ACM");
  return bytes;
}

void LoadFlash(const yaml::Node& node, Profile& profile, const std::string& baseDirectory) {
  YamlFields fields(node, profile.Source, "flash");
  FlashPart& flash = profile.Flash;
  yaml::Node sizeNode = fields.Get("size");
  // Must be read before the modules, whose lowest allowed address follows from it: a size of
  // 0x1000000 puts the base at 0xFF000000.
  flash.Size = fields.Number("size", flash.Size, kFlashMin, kFlashMax);
  if (flash.Size % 0x1000 != 0) fields.Fail(sizeNode, "flash size must be a multiple of 0x1000");
  flash.Fill = static_cast<uint8_t>(fields.Number("fill", flash.Fill, 0, 0xFF));
  if (yaml::Node list = fields.Get("modules"); list.IsDefined()) {
    if (!list.IsSequence()) fields.Fail(list, "'modules' must be a list");
    // Needed because flash.Modules stays in the profile's order until the sort at the end. The
    // indices hold as long as modules are only appended.
    std::map<uint64_t, size_t> byAddress;  // address -> index in flash.Modules
    for (const yaml::Node& item : list) {
      YamlFields entry(item, profile.Source, "flash module");
      FlashModule whole;
      whole.Line = LineOf(item);
      whole.Address = entry.RequiredNumber("address", k4GiB - flash.Size, k4GiB - 1);
      std::vector<bool> given;
      whole.Bytes = ParseModuleContents(entry, baseDirectory, &given);
      entry.Finish();
      // Compared as the room left, which is at least 1 because the address lies below 4 GiB. At
      // 0xFFFFF000 a module may hold 0x1000 bytes.
      if (whole.Bytes.size() > k4GiB - whole.Address) {
        entry.Fail(item, "flash module runs past 4 GiB");
      }
      auto runs = GivenRuns(given, whole.Bytes.size());
      if (runs.empty()) entry.Fail(item, "flash module holds no bytes");
      // Bytes a capture does not hold ("..") split the module.
      for (size_t run = 0; run < runs.size(); ++run) {
        // A run is an offset and a length. If bytes 0x10 to 0x1F of a 0x30-byte module at
        // 0xFFF00000 are unknown, two modules of 0x10 bytes result, at 0xFFF00000 and 0xFFF00020,
        // both with the line of the original entry.
        FlashModule module;
        module.Line = whole.Line;
        module.Address = whole.Address + runs[run].first;
        // A single run over all the bytes can take them by move, as no later run will read
        // whole.Bytes.
        if (runs.size() == 1 && runs[0].second == whole.Bytes.size()) {
          module.Bytes = std::move(whole.Bytes);
        } else {
          module.Bytes.assign(whole.Bytes.begin() + runs[run].first,
                              whole.Bytes.begin() + runs[run].first + runs[run].second);
        }
        // The modules placed so far do not overlap: the one at or below this
        // one's end is the only one that can reach it.
        auto next = byAddress.upper_bound(module.Address + module.Bytes.size() - 1);
        // The predecessor of next starts at or below this module's last byte, so the two collide
        // if it ends above this one's start. Beside 0x1000 bytes at 0xFFF00000, a module at
        // 0xFFF00800 is refused and one at 0xFFF01000 passes.
        if (next != byAddress.begin()) {
          const FlashModule& other = flash.Modules[std::prev(next)->second];
          if (other.Address + other.Bytes.size() > module.Address) {
            entry.Fail(item, "flash module overlaps the module at " + LineRef(other.Line));
          }
        }
        // The current size is the index the module is about to get, so this must come before the
        // push_back.
        byAddress.emplace(module.Address, flash.Modules.size());
        flash.Modules.push_back(std::move(module));
      }
    }
  }
  fields.Finish();
  std::sort(flash.Modules.begin(), flash.Modules.end(),
            [](const FlashModule& a, const FlashModule& b) { return a.Address < b.Address; });
}

void CheckFlashPlacement(const Profile& profile) {
  uint64_t base = k4GiB - profile.Flash.Size;
  for (const MemoryRegion& region : profile.Memory) {
    // Both ranges are half open: a region that ends exactly at the flash base, or starts at 4 GiB,
    // passes.
    if (region.Base + region.Bytes.size() > base && region.Base < k4GiB) {
      throw ProfileError(profile.Source, region.Line,
                         "memory region lies in the flash part (the top " +
                             std::to_string(profile.Flash.Size >> 20) + " MiB below 4 GiB)");
    }
  }
}

}  // namespace q64::sim
