/*
 * Turns the YAML text of a platform profile into a Profile. LoadProfileFile reads the file and
 * hands its text and directory to LoadProfileText, which parses it, merges it over the reference
 * platform if asked to, and passes each top-level section to its loader. The loaders fill one
 * shared Profile in a fixed order, because later sections are checked against what earlier ones
 * put there. Checks that span sections run last, and bad input is reported as a ProfileError with
 * the source name and, where known, the line.
 */
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platforms/sim/Profile.h"
#include "platforms/sim/ProfileAcpi.h"
#include "platforms/sim/ProfileCapture.h"
#include "platforms/sim/ProfilePci.h"
#include "platforms/sim/ProfileProcessors.h"
#include "platforms/sim/ProfileQel.h"
#include "platforms/sim/ProfileTpmLoader.h"
#include "platforms/sim/ProfileAcm.h"
#include "platforms/sim/YamlFields.h"
#include "report/Unavailable.h"

namespace q64::sim {
namespace {

constexpr uint64_t kFormatVersion = 1;

// Decodes sequences of one to three bytes into one UCS-2 unit each. The bytes E2 82 AC, for
// example, start cp at 2, then make it 0x82 and finally 0x20AC. A lead byte of any other form, a
// stray continuation byte included, is refused.
std::u16string WidenUtf8(const std::string& text, const YamlFields& fields, const YAML::Node& at) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else {
      // Code points beyond the BMP have no UCS-2 form.
      fields.Fail(at, "file name must hold only UCS-2 characters");
    }
    // i + extra is the index of the last continuation byte, so it must lie inside the text before
    // the loop below reads that far. A three-byte lead at index 0 of a two-byte text gives 2 >= 2
    // and fails.
    if (i + extra >= text.size() && extra > 0) fields.Fail(at, "file name is not valid UTF-8");
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) fields.Fail(at, "file name is not valid UTF-8");
      cp = cp << 6 | (cc & 0x3F);
    }
    // Surrogate values are not characters of their own, and UTF-8 does not allow them even when
    // the byte pattern is well formed.
    if (cp >= 0xD800 && cp <= 0xDFFF) fields.Fail(at, "file name is not valid UTF-8");
    out.push_back(static_cast<char16_t>(cp));
    i += extra + 1;
  }
  return out;
}

// A list of facility ids (report/Unavailable.h) as a mask.
uint32_t ParseUnavailable(const YAML::Node& list, const std::string& file) {
  if (!list.IsSequence()) {
    throw ProfileError(file, LineOf(list), "'unavailable' must be a list of cr4, getsec, tis");
  }
  uint32_t mask = 0;
  const UnavailableFact* facts = UnavailableFactTable();
  for (const YAML::Node& item : list) {
    std::string id = item.IsScalar() ? item.Scalar() : std::string();
    uint32_t i = 0;
    while (i < kFacilityCount && id != facts[i].Id) ++i;
    if (i == kFacilityCount) {
      throw ProfileError(file, LineOf(item), "unknown facility '" + id + "' (cr4, getsec, tis)");
    }
    // The bit comes from the facility's enum value and not from its row i, so the order of the
    // table does not affect the mask.
    mask |= 1u << static_cast<uint32_t>(facts[i].Which);
  }
  return mask;
}

// The current values of the Profile serve as defaults for the three switches, so a key left out
// changes nothing. A firmware section in a profile with a base replaces the reference's section
// whole, so its missing keys take the defaults given here and not the reference's values.
void LoadFirmware(const YAML::Node& node, Profile& profile) {
  YamlFields fields(node, profile.Source, "firmware");
  profile.TextOutput = fields.Bool("text-output", profile.TextOutput);
  profile.ShellParameters = fields.Bool("shell-parameters", profile.ShellParameters);
  profile.ShellInterface = fields.Bool("shell-interface", profile.ShellInterface);
  std::string pageBreak =
      fields.Choice("page-break", {"uefi-shell", "shell-environment", "none"}, "uefi-shell");
  // The last branch takes whatever is left, so a new name in the list of choices needs its own
  // branch here or it silently becomes None. The same holds for mp-services below.
  profile.PageBreak = pageBreak == "uefi-shell"          ? PageBreakProtocol::UefiShell
                      : pageBreak == "shell-environment" ? PageBreakProtocol::ShellEnvironment
                                                         : PageBreakProtocol::None;
  std::string mp = fields.Choice("mp-services", {"pi", "framework", "both", "none"}, "pi");
  profile.Mp = mp == "pi"          ? MpServices::Pi
               : mp == "framework" ? MpServices::Framework
               : mp == "both"      ? MpServices::Both
                                   : MpServices::None;
  if (YAML::Node list = fields.Get("unavailable"); list.IsDefined()) {
    profile.UnavailableMask = ParseUnavailable(list, profile.Source);
  }
  fields.Finish();
}

void LoadPool(const YAML::Node& node, Profile& profile) {
  YamlFields fields(node, profile.Source, "pool");
  YAML::Node fail = fields.Get("fail-allocations");
  if (fail.IsDefined()) {
    if (!fail.IsSequence()) fields.Fail(fail, "'fail-allocations' must be a list of numbers");
    for (const YAML::Node& item : fail) {
      profile.FailAllocations.push_back(ParseNumber(item, profile.Source, 1));
    }
  }
  // Assigned only when the key is present; otherwise the 0 passed here would replace the limit the
  // Profile starts with.
  if (fields.Has("limit")) profile.PoolLimit = fields.Number("limit", 0);
  fields.Finish();
}

void LoadFiles(const YAML::Node& node, Profile& profile, const std::string& baseDirectory) {
  if (!node.IsSequence()) {
    throw ProfileError(profile.Source, LineOf(node), "'files' must be a list");
  }
  for (const YAML::Node& item : node) {
    YamlFields fields(item, profile.Source, "files entry");
    ShellFile file;
    file.Line = LineOf(item);
    // Kept beside the text so that errors about the name, a duplicate included, point at the
    // name's own line.
    YAML::Node nameNode = fields.Get("name");
    file.Name = WidenUtf8(fields.RequiredText("name"), fields, nameNode);
    file.Data = ParseModuleContents(fields, baseDirectory);
    file.OpenFails = fields.Bool("open-fails", false);
    file.ReadFails = fields.Bool("read-fails", false);
    file.ShortBy = fields.Number("short-by", 0);
    fields.Finish();
    // Runs before the push, so an entry is not compared with itself. The comparison is exact:
    // names that differ only in case count as two files.
    for (const ShellFile& other : profile.Files) {
      if (other.Name == file.Name) fields.Fail(nameNode, "file name given twice");
    }
    profile.Files.push_back(std::move(file));
  }
}

void LoadMemory(const YAML::Node& node, Profile& profile, const std::string& baseDirectory) {
  if (!node.IsSequence()) {
    throw ProfileError(profile.Source, LineOf(node), "'memory' must be a list");
  }
  for (const YAML::Node& item : node) {
    YamlFields fields(item, profile.Source, "memory entry");
    MemoryRegion region;
    region.Line = LineOf(item);
    region.Name = fields.Text("name", "");
    region.Base = fields.RequiredNumber("base");
    region.Bytes = ParseContents(fields, baseDirectory);
    fields.Finish();
    // Must come before the size is reduced by 1 below, which would wrap for an empty region.
    if (region.Bytes.empty()) fields.Fail(item, "memory region holds no bytes (give size:)");
    // The inclusive last address lets a region end exactly at the top of the address space: base
    // 0xFFFFFFFFFFFFF000 with 0x1000 bytes ends at 0xFFFFFFFFFFFFFFFF and passes, while one byte
    // more wraps to 0 and is refused.
    uint64_t last = region.Base + (region.Bytes.size() - 1);
    if (last < region.Base) fields.Fail(item, "memory region runs past the end of the address space");
    for (const MemoryRegion& other : profile.Memory) {
      uint64_t otherLast = other.Base + (other.Bytes.size() - 1);
      // Both ends are inclusive, so neighbours are allowed: a region at 0x2000 does not overlap
      // one that covers 0x1000 to 0x1FFF.
      if (region.Base <= otherLast && other.Base <= last) {
        fields.Fail(item, "memory region overlaps the region at line " + std::to_string(other.Line));
      }
    }
    profile.Memory.push_back(std::move(region));
  }
}

// "base: reference" starts from the built-in reference platform: every
// top-level section the profile gives replaces the reference's section of
// that name whole.
YAML::Node WithBase(const YAML::Node& root, const std::string& sourceName) {
  if (!root.IsMap() || !root["base"].IsDefined()) return root;
  const YAML::Node base = root["base"];
  if (!base.IsScalar() || base.Scalar() != "reference") {
    throw ProfileError(sourceName, LineOf(base), "'base' must be 'reference'");
  }
  // Parsed afresh on each call, so the replacements below change only this profile's tree.
  YAML::Node merged = YAML::Load(ReferenceProfileText());
  for (const auto& item : root) {
    const std::string key = item.first.Scalar();
    if (key != "base") merged[key] = item.second;
  }
  return merged;
}

}  // namespace

Profile LoadProfileText(const std::string& text, const std::string& sourceName,
                        const std::string& baseDirectory) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    // yaml-cpp counts lines from 0 and uses a negative line for an unknown position, which is
    // reported as 0 here.
    throw ProfileError(sourceName, e.mark.line >= 0 ? e.mark.line + 1 : 0,
                       "not valid YAML: " + e.msg);
  }
  Profile profile;
  profile.Source = sourceName;
  if (root.IsNull() || !root.IsDefined()) {
    throw ProfileError(sourceName, 0, "the profile is empty");
  }
  // The merge comes before the capture mark and the section lookups, so that all of them see the
  // sections taken from the reference too.
  root = WithBase(root, sourceName);
  // Sections loaded before it relax checks for a capture.
  profile.Capture = root.IsMap() && root["capture"].IsDefined();
  YamlFields fields(root, sourceName, "the profile");
  // The result is dropped because the call is made for its check: the one supported version is the
  // default and both bounds.
  fields.Number("format", kFormatVersion, kFormatVersion, kFormatVersion);
  profile.Name = fields.Text("name", "");
  profile.Description = fields.Text("description", "");
  if (YAML::Node node = fields.Get("firmware"); node.IsDefined()) LoadFirmware(node, profile);
  if (YAML::Node node = fields.Get("pool"); node.IsDefined()) LoadPool(node, profile);
  if (YAML::Node node = fields.Get("files"); node.IsDefined()) {
    LoadFiles(node, profile, baseDirectory);
  }
  if (YAML::Node node = fields.Get("memory"); node.IsDefined()) {
    LoadMemory(node, profile, baseDirectory);
  }
  if (YAML::Node node = fields.Get("pci"); node.IsDefined()) LoadPci(node, profile);
  // After memory, so that the tables' regions are checked against it.
  if (YAML::Node node = fields.Get("acpi"); node.IsDefined()) {
    LoadAcpi(node, profile, baseDirectory);
  }
  if (YAML::Node node = fields.Get("processors"); node.IsDefined()) LoadProcessors(node, profile);
  if (YAML::Node node = fields.Get("qel"); node.IsDefined()) LoadQel(node, profile);
  if (YAML::Node node = fields.Get("heap"); node.IsDefined()) LoadHeap(node, profile, baseDirectory);
  if (YAML::Node node = fields.Get("tpm"); node.IsDefined()) LoadTpm(node, profile, baseDirectory);
  if (YAML::Node node = fields.Get("flash"); node.IsDefined()) LoadFlash(node, profile, baseDirectory);
  // After acpi, whose tables the configuration table lists too.
  if (YAML::Node node = fields.Get("capture"); node.IsDefined()) LoadCapture(node, profile);
  // Comes after the last lookup, once every known section has been asked for.
  fields.Finish();
  // These checks need the finished Profile, since sections other than memory can add regions too.
  CheckTpmRegisters(profile);
  CheckFlashPlacement(profile);
  return profile;
}

Profile LoadProfileFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ProfileError(path, 0, "cannot open the profile");
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file is no read error: it yields empty text, which LoadProfileText then refuses as an
  // empty profile.
  if (in.bad()) throw ProfileError(path, 0, "cannot read the profile");
  std::string directory;
  size_t slash = path.find_last_of('/');
  // dir/a.yaml gives dir, and /a.yaml keeps the slash so that the root is not lost. A path without
  // a slash leaves the directory empty.
  if (slash != std::string::npos) directory = path.substr(0, slash == 0 ? 1 : slash);
  return LoadProfileText(text.str(), path, directory);
}

}  // namespace q64::sim
