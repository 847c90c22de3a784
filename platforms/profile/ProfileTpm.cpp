#include <algorithm>
#include <map>

#include "platform/Platform.h"
#include "platforms/profile/ProfileLoadState.h"
#include "platforms/profile/ProfileTpmLoader.h"
#include "platforms/profile/YamlFields.h"

namespace q64::sim {
namespace {

// TPM_PERMANENT_FLAGS and TPM_STCLEAR_FLAGS (TPM 1.2 Part 2, 7.1 and 7.2),
// by their structure names, in structure order.
const char* const kPermanentFlagNames[20] = {
    "disable",          "ownership",  "deactivated",
    "readPubek",        "disableOwnerClear",
    "allowMaintenance", "physicalPresenceLifetimeLock",
    "physicalPresenceHWEnable",
    "physicalPresenceCMDEnable",
    "CEKPUsed",         "TPMpost",    "TPMpostLock",
    "FIPS",             "operator",   "enableRevokeEK",
    "nvLocked",         "readSRKPub", "tpmEstablished",
    "maintenanceDone",  "disableFullDALogicInfo",
};
const char* const kVolatileFlagNames[5] = {
    "deactivated", "disableForceClear", "physicalPresence", "physicalPresenceLock", "bGlobalLock",
};

const std::map<std::string, uint64_t>& FirmwareStatusNames() {
  static const std::map<std::string, uint64_t> names = {
      {"success", kEfiSuccess},
      {"invalid-parameter", kEfiInvalidParameter},
      {"unsupported", kEfiUnsupported},
      {"buffer-too-small", kEfiBufferTooSmall},
      {"device-error", kEfiDeviceError},
      {"out-of-resources", kEfiOutOfResources},
      {"not-found", kEfiNotFound},
  };
  return names;
}

// A flag byte: true/false, or a number 0..255 for a TPM that reports
// something other than a proper boolean.
uint8_t FlagByte(const yaml::Node& node, const std::string& file) {
  if (node.IsScalar()) {
    const std::string& text = node.Scalar();
    if (text == "true" || text == "yes" || text == "on") return 1;
    if (text == "false" || text == "no" || text == "off") return 0;
  }
  return static_cast<uint8_t>(ParseNumber(node, file, 0, 0xFF));
}

template <size_t N>
void LoadFlags(const yaml::Node& node, const std::string& file, const std::string& what,
               const char* const (&names)[N], std::array<uint8_t, N>& flags) {
  YamlFields fields(node, file, what);
  for (size_t i = 0; i < N; ++i) {
    yaml::Node value = fields.Get(names[i]);
    if (value.IsDefined()) flags[i] = FlagByte(value, file);
  }
  fields.Finish();
}

void LoadVersion(const yaml::Node& node, const std::string& file, TpmVersionProfile& version) {
  YamlFields fields(node, file, "tpm version");
  version.Major = static_cast<uint8_t>(fields.Number("major", version.Major, 0, 0xFF));
  version.Minor = static_cast<uint8_t>(fields.Number("minor", version.Minor, 0, 0xFF));
  version.RevMajor = static_cast<uint8_t>(fields.Number("rev-major", version.RevMajor, 0, 0xFF));
  version.RevMinor = static_cast<uint8_t>(fields.Number("rev-minor", version.RevMinor, 0, 0xFF));
  version.SpecLevel =
      static_cast<uint16_t>(fields.Number("spec-level", version.SpecLevel, 0, 0xFFFF));
  version.ErrataRev = static_cast<uint8_t>(fields.Number("errata-rev", version.ErrataRev, 0, 0xFF));
  version.VendorId =
      static_cast<uint32_t>(fields.Number("vendor-id", version.VendorId, 0, 0xFFFFFFFF));
  if (yaml::Node vendor = fields.Get("vendor-specific"); vendor.IsDefined()) {
    version.VendorSpecific = ParseHexBytes(vendor, file);
    if (version.VendorSpecific.size() > 0xFFFF) {
      fields.Fail(vendor, "'vendor-specific' holds more than 0xFFFF bytes");
    }
  }
  fields.Finish();
}

void LoadNv(const yaml::Node& node, const std::string& file, const std::string& baseDirectory,
            TpmProfile& tpm) {
  if (!node.IsSequence()) throw ProfileError(file, LineOf(node), "'nv' must be a list");
  std::map<uint32_t, int> lines;  // index -> line
  for (const TpmNvIndexProfile& other : tpm.Nv) lines.emplace(other.Index, other.Line);
  for (const yaml::Node& item : node) {
    YamlFields fields(item, file, "tpm nv entry");
    TpmNvIndexProfile nv;
    nv.Line = LineOf(item);
    fields.Text("name", "");
    nv.Index = static_cast<uint32_t>(fields.RequiredNumber("index", 0, 0xFFFFFFFF));
    nv.Data = ParseContents(fields, baseDirectory);
    nv.Attributes = static_cast<uint32_t>(fields.Number("attributes", 0, 0, 0xFFFFFFFF));
    nv.ReadStClear = fields.Bool("read-st-clear", false);
    nv.WriteStClear = fields.Bool("write-st-clear", false);
    nv.WriteDefine = fields.Bool("write-define", false);
    nv.Readable = fields.Bool("readable", false);
    fields.Finish();
    if (nv.Data.empty()) fields.Fail(item, "an NV index holds at least one byte (give size:)");
    if (nv.Data.size() > 0xFFFF) fields.Fail(item, "an NV index holds at most 0xFFFF bytes");
    if (auto [at, added] = lines.emplace(nv.Index, nv.Line); !added) {
      fields.Fail(item, "NV index given twice (first at " + LineRef(at->second) + ")");
    }
    tpm.Nv.push_back(std::move(nv));
  }
}

void LoadPcrs(const yaml::Node& node, const std::string& file, const std::string& baseDirectory,
              TpmProfile& tpm) {
  if (!node.IsSequence()) throw ProfileError(file, LineOf(node), "'pcrs' must be a list");
  for (const yaml::Node& item : node) {
    YamlFields fields(item, file, "tpm pcrs entry");
    TpmPcrProfile pcr;
    pcr.Index = static_cast<uint32_t>(fields.RequiredNumber("index", 0, 23));
    pcr.Value = ParseContents(fields, baseDirectory);
    fields.Finish();
    // A TPM 1.2 PCR is a SHA-1 digest; a TPM 2.0 reports its SHA-256 bank,
    // and a longer value stands for a TPM that reports more than it should.
    if (tpm.Family == TpmFamily::Tpm12 && pcr.Value.size() != 20) {
      fields.Fail(item, "a TPM 1.2 PCR holds 20 bytes");
    }
    if (tpm.Family != TpmFamily::Tpm12 && (pcr.Value.empty() || pcr.Value.size() > 64)) {
      fields.Fail(item, "a TPM 2.0 PCR value holds 1 to 64 bytes");
    }
    for (const TpmPcrProfile& other : tpm.Pcrs) {
      if (other.Index == pcr.Index) fields.Fail(item, "PCR given twice");
    }
    tpm.Pcrs.push_back(std::move(pcr));
  }
}

void LoadFaults(const yaml::Node& node, const std::string& file, TpmProfile& tpm) {
  YamlFields fields(node, file, "tpm faults");
  tpm.ExpectStuck = fields.Bool("expect-stuck", false);
  if (fields.Has("response-tag")) {
    tpm.ResponseTag = static_cast<uint16_t>(fields.Number("response-tag", 0, 0, 0xFFFF));
  }
  if (fields.Has("response-size")) {
    tpm.ResponseSize = static_cast<uint32_t>(fields.Number("response-size", 0, 0, 0xFFFFFFFF));
  }
  tpm.BusyReads = fields.Number("busy-reads", 0, 0, 1u << 30);
  tpm.NvReadRetries = fields.Number("nv-read-retry", 0, 0, 1u << 30);
  if (yaml::Node status = fields.Get("firmware-status"); status.IsDefined()) {
    const auto& names = FirmwareStatusNames();
    auto named = status.IsScalar() ? names.find(status.Scalar()) : names.end();
    tpm.FirmwareStatus = named != names.end() ? named->second : ParseNumber(status, file);
  }
  if (yaml::Node calls = fields.Get("firmware-fail-calls"); calls.IsDefined()) {
    if (!calls.IsSequence()) fields.Fail(calls, "'firmware-fail-calls' must be a list of numbers");
    for (const yaml::Node& call : calls)
      tpm.FirmwareFailCalls.push_back(ParseNumber(call, file, 1));
  }
  fields.Finish();
}

}  // namespace

void LoadTpm(const yaml::Node& node, Profile& profile, const std::string& baseDirectory) {
  const std::string& file = profile.Source;
  YamlFields fields(node, file, "tpm");
  TpmProfile& tpm = profile.Tpm;
  std::string family = fields.Choice("family", {"1.2", "2.0", "none"}, "none");
  tpm.Family = family == "1.2"   ? TpmFamily::Tpm12
               : family == "2.0" ? TpmFamily::Tpm20
                                 : TpmFamily::None;
  std::string defaultProtocol = tpm.Family == TpmFamily::Tpm20 ? "tcg2" : "none";
  std::string protocol =
      fields.Choice("firmware-protocol", {"tcg", "tcg2", "none"}, defaultProtocol);
  tpm.Firmware = protocol == "tcg"    ? TpmFirmwareProtocol::Tcg
                 : protocol == "tcg2" ? TpmFirmwareProtocol::Tcg2
                                      : TpmFirmwareProtocol::None;
  tpm.Access = static_cast<uint8_t>(fields.Number("access", tpm.Access, 0, 0xFF));
  tpm.Vid = static_cast<uint16_t>(fields.Number("vid", tpm.Vid, 0, 0xFFFF));
  tpm.Did = static_cast<uint16_t>(fields.Number("did", tpm.Did, 0, 0xFFFF));
  tpm.Rid = static_cast<uint8_t>(fields.Number("rid", tpm.Rid, 0, 0xFF));
  tpm.BurstCount = static_cast<uint16_t>(fields.Number("burst-count", tpm.BurstCount, 0, 0xFFFF));
  if (fields.Has("response-burst-count")) {
    tpm.ResponseBurstCount =
        static_cast<uint16_t>(fields.Number("response-burst-count", 0, 0, 0xFFFF));
  }
  if (fields.Has("sts")) tpm.Sts = static_cast<uint32_t>(fields.Number("sts", 0, 0, 0xFFFFFFFF));
  tpm.Started = fields.Bool("started", tpm.Started);
  if (yaml::Node nv = fields.Get("nv"); nv.IsDefined()) LoadNv(nv, file, baseDirectory, tpm);
  if (yaml::Node pcrs = fields.Get("pcrs"); pcrs.IsDefined()) {
    LoadPcrs(pcrs, file, baseDirectory, tpm);
  }
  if (yaml::Node flags = fields.Get("permanent-flags"); flags.IsDefined()) {
    LoadFlags(flags, file, "tpm permanent-flags", kPermanentFlagNames, tpm.PermanentFlags);
  }
  if (yaml::Node flags = fields.Get("volatile-flags"); flags.IsDefined()) {
    LoadFlags(flags, file, "tpm volatile-flags", kVolatileFlagNames, tpm.VolatileFlags);
  }
  if (yaml::Node version = fields.Get("version"); version.IsDefined()) {
    LoadVersion(version, file, tpm.Version);
  }
  if (yaml::Node faults = fields.Get("faults"); faults.IsDefined()) LoadFaults(faults, file, tpm);
  if (yaml::Node answers = fields.Get("answers"); answers.IsDefined()) {
    LoadTpmAnswers(answers, file, tpm);
  }
  fields.Finish();
}

void CheckTpmRegisters(const Profile& profile) {
  uint64_t last = kSimTisBase + kSimTisSize - 1;
  for (const MemoryRegion& region : profile.Memory) {
    uint64_t regionLast = region.Base + (region.Bytes.size() - 1);
    if (region.Base <= last && kSimTisBase <= regionLast) {
      throw ProfileError(profile.Source, region.Line,
                         "memory region overlaps the TPM registers at 0xFED40000 (describe the "
                         "TPM in 'tpm:')");
    }
  }
}

}  // namespace q64::sim
