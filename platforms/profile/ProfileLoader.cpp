/*
 * Builds a Profile from YAML text or from a file on the host. LoadProfileFile reads the file and
 * hands the text to LoadProfileText, which opens a load scope for the options and the byte budget
 * and calls LoadDocument. That parses the text, checks the top-level keys, merges in the reference
 * platform if 'base' asks for it, and loads the sections in a fixed order, since some are checked
 * against earlier ones. Two checks of the whole profile come last. Problems in inherited sections
 * are reported at the user's 'base' line.
 */
#include <algorithm>
#include <set>

#include "platforms/profile/HostFile.h"
#include "platforms/profile/Profile.h"
#include "platforms/profile/ProfileAcm.h"
#include "platforms/profile/ProfileAcpi.h"
#include "platforms/profile/ProfileSmbios.h"
#include "platforms/profile/ProfileCapture.h"
#include "platforms/profile/ProfileLoadState.h"
#include "platforms/profile/ProfilePci.h"
#include "platforms/profile/ProfileProcessors.h"
#include "platforms/profile/ProfileQel.h"
#include "platforms/profile/ProfileTpmLoader.h"
#include "platforms/profile/YamlFields.h"
#include "report/Unavailable.h"
#include "platforms/profile/YamlTree.h"

namespace q64::sim {
namespace {

// Captures are written in format 3: format 2 added the facts only the JSON
// report uses, format 3 the second error-status register and the command
// line. A profile may state any of them.
constexpr uint64_t kFormatVersion = 3;

// Decodes UTF-8 of one to three bytes a character into 16-bit units: C3 A9 gives 3 << 6 | 0x29 =
// 0xE9. Fail must not return, since the last branch leaves cp and extra unset.
std::u16string WidenUtf8(const std::string& text, const YamlFields& fields, const yaml::Node& at) {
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
    // The last byte of the character would lie past the end: text that ends in E2 82 lacks its
    // third byte.
    if (i + extra >= text.size() && extra > 0) fields.Fail(at, "file name is not valid UTF-8");
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) fields.Fail(at, "file name is not valid UTF-8");
      cp = cp << 6 | (cc & 0x3F);
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) fields.Fail(at, "file name is not valid UTF-8");
    out.push_back(static_cast<char16_t>(cp));
    i += extra + 1;
  }
  return out;
}

// Every facility id, as a message lists them: "cr4, getsec, ...".
std::string FacilityIds() {
  std::string ids;
  const UnavailableFact* facts = UnavailableFactTable();
  for (uint32_t i = 0; i < kFacilityCount; ++i) ids += std::string(i == 0 ? "" : ", ") + facts[i].Id;
  return ids;
}

// A list of facility ids (report/Unavailable.h) as a mask.
uint32_t ParseUnavailable(const yaml::Node& list, const std::string& file) {
  if (!list.IsSequence()) {
    throw ProfileError(file, LineOf(list), "'unavailable' must be a list of " + FacilityIds());
  }
  uint32_t mask = 0;
  const UnavailableFact* facts = UnavailableFactTable();
  for (const yaml::Node& item : list) {
    std::string id = item.IsScalar() ? item.Scalar() : std::string();
    uint32_t i = 0;
    while (i < kFacilityCount && id != facts[i].Id) ++i;
    if (i == kFacilityCount) {
      throw ProfileError(file, LineOf(item), "unknown facility '" + id + "' (" + FacilityIds() + ")");
    }
    // The bit comes from Which, not from the place in the table; an id given twice sets the same
    // bit again.
    mask |= 1u << static_cast<uint32_t>(facts[i].Which);
  }
  return mask;
}

// The three switches keep the value the profile already has when their key is absent, while
// page-break and mp-services fall back to the words given here.
void LoadFirmware(const yaml::Node& node, Profile& profile) {
  YamlFields fields(node, profile.Source, "firmware");
  profile.TextOutput = fields.Bool("text-output", profile.TextOutput);
  profile.ShellParameters = fields.Bool("shell-parameters", profile.ShellParameters);
  profile.ShellInterface = fields.Bool("shell-interface", profile.ShellInterface);
  std::string pageBreak =
      fields.Choice("page-break", {"uefi-shell", "shell-environment", "none"}, "uefi-shell");
  // The last arm stands for 'none', so a word added to the list needs an arm of its own or it ends
  // up there.
  profile.PageBreak = pageBreak == "uefi-shell"          ? PageBreakProtocol::UefiShell
                      : pageBreak == "shell-environment" ? PageBreakProtocol::ShellEnvironment
                                                         : PageBreakProtocol::None;
  std::string mp = fields.Choice("mp-services", {"pi", "framework", "both", "none"}, "pi");
  profile.Mp = mp == "pi"          ? MpServices::Pi
               : mp == "framework" ? MpServices::Framework
               : mp == "both"      ? MpServices::Both
                                   : MpServices::None;
  if (yaml::Node list = fields.Get("unavailable"); list.IsDefined()) {
    profile.UnavailableMask = ParseUnavailable(list, profile.Source);
  }
  fields.Finish();
}

void LoadPool(const yaml::Node& node, Profile& profile) {
  YamlFields fields(node, profile.Source, "pool");
  yaml::Node fail = fields.Get("fail-allocations");
  if (fail.IsDefined()) {
    if (!fail.IsSequence()) fields.Fail(fail, "'fail-allocations' must be a list of numbers");
    for (const yaml::Node& item : fail) {
      profile.FailAllocations.push_back(ParseNumber(item, profile.Source, 1));
    }
  }
  // A limit of 0 is accepted as a limit; without the key PoolLimit keeps what it had.
  if (fields.Has("limit")) profile.PoolLimit = fields.Number("limit", 0);
  fields.Finish();
}

void LoadFiles(const yaml::Node& node, Profile& profile, const std::string& baseDirectory) {
  if (!node.IsSequence()) {
    throw ProfileError(profile.Source, LineOf(node), "'files' must be a list");
  }
  std::map<std::u16string, int> lines;  // name -> line of the entry
  // Starts with the files the profile already holds, so that a name is unique over the whole
  // profile and not just within this list.
  for (const ShellFile& other : profile.Files) lines.emplace(other.Name, other.Line);
  for (const yaml::Node& item : node) {
    YamlFields fields(item, profile.Source, "files entry");
    ShellFile file;
    file.Line = LineOf(item);
    yaml::Node nameNode = fields.Get("name");
    file.Name = WidenUtf8(fields.RequiredText("name"), fields, nameNode);
    file.Data = ParseModuleContents(fields, baseDirectory);
    file.OpenFails = fields.Bool("open-fails", false);
    file.ReadFails = fields.Bool("read-fails", false);
    file.ShortBy = fields.Number("short-by", 0);
    fields.Finish();
    // emplace leaves the map unchanged and returns false when the name is taken. Names are
    // compared in their decoded form.
    if (!lines.emplace(file.Name, file.Line).second) {
      fields.Fail(nameNode, "file name given twice");
    }
    profile.Files.push_back(std::move(file));
  }
}

// Each entry is read as one block and then stored as one region for each run of bytes it gives. An
// entry at 0x1000 with 16 bytes, of which bytes 4 to 7 are '..', becomes regions at 0x1000 (4
// bytes) and 0x1008 (8 bytes), both with the entry's name and line.
void LoadMemory(const yaml::Node& node, Profile& profile, const std::string& baseDirectory) {
  if (!node.IsSequence()) {
    throw ProfileError(profile.Source, LineOf(node), "'memory' must be a list");
  }
  for (const yaml::Node& item : node) {
    YamlFields fields(item, profile.Source, "memory entry");
    MemoryRegion whole;
    whole.Line = LineOf(item);
    whole.Name = fields.Text("name", "");
    whole.Base = fields.RequiredNumber("base");
    std::vector<bool> given;
    whole.Bytes = ParseContents(fields, baseDirectory, &given);
    fields.Finish();
    auto runs = GivenRuns(given, whole.Bytes.size());
    // Comes before the end is computed, since size() - 1 would wrap with no bytes.
    if (runs.empty()) fields.Fail(item, "memory region holds no bytes (give size:)");
    // The end is inclusive, so a region may reach the last address: 0x1000 bytes at
    // 0xFFFFFFFFFFFFF000 end at 0xFFFFFFFFFFFFFFFF, while one byte more wraps to 0 and is refused.
    uint64_t end = whole.Base + (whole.Bytes.size() - 1);
    if (end < whole.Base) fields.Fail(item, "memory region runs past the end of the address space");
    // Bytes a capture does not hold ("..") split the region.
    for (const auto& [offset, length] : runs) {
      MemoryRegion region;
      region.Name = whole.Name;
      region.Line = whole.Line;
      region.Base = whole.Base + offset;
      // A run that covers the whole block takes over its buffer; otherwise each run copies its
      // part, as the block is still needed for the next.
      if (runs.size() == 1 && length == whole.Bytes.size()) {
        region.Bytes = std::move(whole.Bytes);
      } else {
        region.Bytes.assign(whole.Bytes.begin() + offset, whole.Bytes.begin() + offset + length);
      }
      uint64_t last = region.Base + (region.Bytes.size() - 1);
      // Checked before the region is added, and so also against earlier runs of this entry. This
      // keeps the regions apart from one another, which FindOverlappingRegion relies on when it
      // looks at a single candidate.
      if (const MemoryRegion* other = FindOverlappingRegion(profile, region.Base, last)) {
        fields.Fail(item, "memory region overlaps the region at " + LineRef(other->Line));
      }
      profile.Memory.push_back(std::move(region));
    }
  }
}

// The keys of the top level, checked on the user's own document so that an
// unknown one is named at its line even when base: merges in the reference.
const char* const kTopLevelKeys[] = {
    "format", "base", "name",       "description", "firmware", "pool", "files", "memory",
    "pci",    "acpi", "processors", "qel",         "heap",     "tpm",  "flash", "smbios",
    "capture"};

void CheckTopLevelKeys(const yaml::Node& root, const std::string& sourceName) {
  for (const auto& item : root) {
    const std::string key = item.first.Scalar();
    bool known = false;
    for (const char* name : kTopLevelKeys) known = known || key == name;
    if (!known) {
      throw ProfileError(sourceName, LineOf(item.first),
                         "unknown key '" + key + "' in the profile");
    }
  }
}

// "base: reference" starts from the built-in reference platform: every
// top-level section the profile gives replaces the reference's section of
// that name whole. inherited receives the names of the reference's sections
// that stay, baseLine the line of base:.
yaml::Node WithBase(const yaml::Node& root, const std::string& sourceName,
                    std::set<std::string>& inherited, int& baseLine) {
  if (!root["base"].IsDefined()) return root;
  const yaml::Node base = root["base"];
  if (!base.IsScalar() || base.Scalar() != "reference") {
    throw ProfileError(sourceName, LineOf(base), "'base' must be 'reference'");
  }
  baseLine = LineOf(base);
  // The reference is parsed once a process; the profiles that inherit its
  // sections share them and only read them.
  static const yaml::Node reference = yaml::Load(ReferenceProfileText());
  yaml::Node merged = root;
  for (const auto& item : reference) {
    const std::string key = item.first.Scalar();
    // Sections are not mixed: a profile that gives 'memory' with two regions gets none from the
    // reference's 'memory'.
    if (root[key].IsDefined()) continue;
    inherited.insert(key);
    merged.Set(key, item.second);
  }
  return merged;
}

// How many items of each list a profile holds, to find those a section
// added.
struct ItemCounts {
  size_t files, memory, pci, processors, flash, nv, exchanges;
};

// Taken just before an inherited section is loaded; MarkInherited then treats whatever lies past
// these counts as new. That needs loaders that append and do not reorder. A further list whose
// items carry lines has to be added to ItemCounts, here and in MarkInherited.
ItemCounts CountItems(const Profile& p) {
  return ItemCounts{p.Files.size(),           p.Memory.size(),        p.Pci.size(),
                    p.Processors.List.size(), p.Flash.Modules.size(), p.Tpm.Nv.size(),
                    p.Tpm.Exchanges.size()};
}

// Items of a section taken from the reference keep the reference's lines,
// negated: messages then say whose line it is (LineRef).
void MarkInherited(Profile& p, const ItemCounts& before) {
  auto mark = [](auto& list, size_t from) {
    for (size_t i = from; i < list.size(); ++i) {
      if (list[i].Line > 0) list[i].Line = -list[i].Line;
    }
  };
  mark(p.Files, before.files);
  mark(p.Memory, before.memory);
  mark(p.Pci, before.pci);
  mark(p.Processors.List, before.processors);
  mark(p.Flash.Modules, before.flash);
  mark(p.Tpm.Nv, before.nv);
  mark(p.Tpm.Exchanges, before.exchanges);
}

// A problem met in a section taken from the reference is reported at the
// user's base: line, since the user's file is the one to change.
[[noreturn]] void InheritedProblem(const ProfileError& e, const std::string& sourceName,
                                   int baseLine, const std::string& section) {
  std::string where = e.Line() != 0
                          ? " (line " + std::to_string(e.Line() < 0 ? -e.Line() : e.Line()) +
                                " of the reference profile)"
                          : std::string();
  std::string what = section.empty() ? std::string("a section taken from the reference")
                                     : "the reference's '" + section + "' section";
  throw ProfileError(sourceName, baseLine,
                     what + " does not fit this profile: " + e.Problem() + where);
}

Profile LoadDocument(const std::string& text, const std::string& sourceName,
                     const std::string& baseDirectory) {
  const bool capture = IsCaptureText(text);
  // Works on the raw text, so it comes before any parsing.
  if (capture) CheckCaptureSeal(text, sourceName);
  yaml::Node root;
  try {
    root = yaml::Load(text);
  } catch (const yaml::Exception& e) {
    // The parser's lines count from 0 and those in messages from 1; a negative line means none and
    // becomes 0.
    throw ProfileError(sourceName, e.mark.line >= 0 ? e.mark.line + 1 : 0,
                       e.syntax ? "not valid YAML: " + e.msg : e.msg);
  }
  Profile profile;
  profile.Source = sourceName;
  if (root.IsNull() || !root.IsDefined()) {
    throw ProfileError(sourceName, 0, "the profile is empty");
  }
  if (!root.IsMap())
    throw ProfileError(sourceName, LineOf(root), "the profile must be a mapping of keys");
  CheckTopLevelKeys(root, sourceName);
  // The marker line and the 'capture' section must come together: this loop refuses the section
  // without the marker, the test after it the marker without the section. Both look at the user's
  // own document, before WithBase adds the reference's keys.
  for (const auto& item : root) {
    if (item.first.Scalar() == "capture" && !capture) {
      throw ProfileError(sourceName, LineOf(item.first),
                         "'capture' belongs to a capture, whose first line is '" +
                             std::string(kCaptureMarker) + "'");
    }
  }
  if (capture && !root["capture"].IsDefined()) {
    throw ProfileError(sourceName, 0, "the capture has no 'capture' section");
  }
  std::set<std::string> inherited;
  int baseLine = 0;
  root = WithBase(root, sourceName, inherited, baseLine);
  // Sections loaded before it relax checks for a capture.
  profile.Capture = capture;
  YamlFields fields(root, sourceName, "the profile");
  if (root["base"].IsDefined()) fields.Get("base");  // checked by WithBase
  // Loads one section; one taken from the reference answers at base:.
  auto section = [&](const char* name, auto load) {
    // A section that neither the user nor the reference gives is skipped, and the profile keeps
    // its defaults for it.
    yaml::Node node = fields.Get(name);
    if (!node.IsDefined()) return;
    if (inherited.count(name) == 0) {
      load(node);
      return;
    }
    // Must be taken right before load, or items of the user's earlier sections would be marked as
    // the reference's too.
    ItemCounts before = CountItems(profile);
    try {
      load(node);
    } catch (const ProfileError& e) {
      InheritedProblem(e, sourceName, baseLine, name);
    }
    MarkInherited(profile, before);
  };
  profile.Format = fields.Number("format", 1, 1, kFormatVersion);
  profile.Name = fields.Text("name", "");
  profile.Description = fields.Text("description", "");
  section("firmware", [&](const yaml::Node& n) { LoadFirmware(n, profile); });
  section("pool", [&](const yaml::Node& n) { LoadPool(n, profile); });
  section("files", [&](const yaml::Node& n) { LoadFiles(n, profile, baseDirectory); });
  section("memory", [&](const yaml::Node& n) { LoadMemory(n, profile, baseDirectory); });
  section("pci", [&](const yaml::Node& n) { LoadPci(n, profile); });
  // After memory, so that the tables' regions are checked against it.
  section("acpi", [&](const yaml::Node& n) { LoadAcpi(n, profile, baseDirectory); });
  section("processors", [&](const yaml::Node& n) { LoadProcessors(n, profile); });
  section("qel", [&](const yaml::Node& n) { LoadQel(n, profile); });
  section("heap", [&](const yaml::Node& n) { LoadHeap(n, profile, baseDirectory); });
  section("tpm", [&](const yaml::Node& n) { LoadTpm(n, profile, baseDirectory); });
  section("flash", [&](const yaml::Node& n) { LoadFlash(n, profile, baseDirectory); });
  section("smbios", [&](const yaml::Node& n) { LoadSmbios(n, profile); });
  // After acpi, whose tables the configuration table lists too.
  section("capture", [&](const yaml::Node& n) { LoadCapture(n, profile); });
  fields.Finish();
  try {
    // These take the whole profile, so they run once the sections are loaded. No section name is
    // at hand by then, so the sign of the line tells whose item the problem is about.
    CheckTpmRegisters(profile);
    CheckFlashPlacement(profile);
  } catch (const ProfileError& e) {
    // A line of 0 or above is the user's, or none, and passes on as it is; a negative one comes
    // from an item that MarkInherited changed.
    if (e.Line() >= 0) throw;
    InheritedProblem(e, sourceName, baseLine, "");
  }
  return profile;
}

}  // namespace

Profile LoadProfileText(const std::string& text, const std::string& sourceName,
                        const std::string& baseDirectory, const LoadOptions& options) {
  // Lives until LoadDocument returns or throws. The options and the byte count are reached through
  // it during the load, so it must be made first.
  ProfileLoadScope scope(options);
  return LoadDocument(text, sourceName, baseDirectory);
}

Profile LoadProfileText(const std::string& text, const std::string& sourceName,
                        const std::string& baseDirectory) {
  return LoadProfileText(text, sourceName, baseDirectory, LoadOptions{});
}

Profile LoadProfileFile(const std::string& path, const LoadOptions& options) {
  std::string text;
  switch (ReadRegularFile(path, kMaxProfileText, text)) {
    case FileProblem::None:
      break;
    case FileProblem::CannotOpen:
      throw ProfileError(path, 0, "cannot open the profile");
    case FileProblem::NotRegular:
      throw ProfileError(path, 0, "the profile is not a regular file");
    case FileProblem::TooLarge:
      throw ProfileError(
          path, 0, "the profile is larger than " + std::to_string(kMaxProfileText >> 20) + " MiB");
    case FileProblem::CannotRead:
      throw ProfileError(path, 0, "cannot read the profile");
  }
  std::string directory;
  size_t slash = path.find_last_of('/');
  // Keeps what stands before the last slash: 'a/b.yaml' gives 'a', '/b.yaml' gives '/', and a bare
  // 'b.yaml' leaves the directory empty.
  if (slash != std::string::npos) directory = path.substr(0, slash == 0 ? 1 : slash);
  return LoadProfileText(text, path, directory, options);
}

Profile LoadProfileFile(const std::string& path) { return LoadProfileFile(path, LoadOptions{}); }

}  // namespace q64::sim
