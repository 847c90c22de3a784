#include "platforms/profile/ProfileCapture.h"

#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <set>

#include "platforms/profile/Transcript.h"
#include "platforms/profile/YamlFields.h"

namespace q64::sim {
namespace {

constexpr const char* kEndRecord = record::kCaptureEndRecord;
constexpr const char* kEndDigest = record::kCaptureEndDigest;
constexpr size_t kEndRecordLength = sizeof record::kCaptureEndRecord - 1;
constexpr size_t kEndDigestLength = sizeof record::kCaptureEndDigest - 1;

int LineCount(const std::string& text, size_t end) {
  int lines = 1;
  for (size_t i = 0; i < end; ++i) lines += text[i] == '\n' ? 1 : 0;
  return lines;
}

std::array<uint8_t, 16> GuidKey(const Guid& g) {
  std::array<uint8_t, 16> key{};
  std::memcpy(key.data(), &g.Data1, 4);
  std::memcpy(key.data() + 4, &g.Data2, 2);
  std::memcpy(key.data() + 6, &g.Data3, 2);
  std::memcpy(key.data() + 8, g.Data4, 8);
  return key;
}

// The registry form, 8-4-4-4-12 hex digits (UEFI 2.x Appendix A).
Guid ParseGuid(const yaml::Node& node, const YamlFields& fields) {
  const std::string text = node.IsScalar() ? node.Scalar() : std::string();
  uint8_t bytes[16];
  if (!ParseRegistryText(text, bytes)) {
    fields.Fail(node, "'guid' must look like 8868E871-E4F1-11D3-BC22-0080C73C8881");
  }
  Guid guid{};
  guid.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  guid.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return guid;
}

void LoadConfigTables(const yaml::Node& list, Profile& profile, const YamlFields& parent) {
  if (!list.IsSequence()) parent.Fail(list, "'config-tables' must be a list");
  std::set<std::array<uint8_t, 16>> known;
  for (const ConfigTableEntry& entry : profile.ConfigTables)
    known.insert(GuidKey(entry.VendorGuid));
  for (const Guid& absent : profile.AbsentConfigTables) known.insert(GuidKey(absent));
  for (const yaml::Node& item : list) {
    YamlFields fields(item, profile.Source, "config-tables entry");
    yaml::Node guidNode = fields.Get("guid");
    if (!guidNode.IsDefined()) fields.Fail(item, "missing key 'guid'");
    Guid guid = ParseGuid(guidNode, fields);
    bool present = fields.Bool("present", true);
    if (!known.insert(GuidKey(guid)).second) {
      fields.Fail(guidNode, "the configuration table lists this GUID already");
    }
    if (present) {
      profile.ConfigTables.push_back(ConfigTableEntry{guid, fields.RequiredNumber("address")});
    } else {
      profile.AbsentConfigTables.push_back(guid);
    }
    fields.Finish();
  }
}

void LoadExchanges(const yaml::Node& list, Profile& profile, const YamlFields& parent) {
  if (!list.IsSequence()) parent.Fail(list, "'tpm-exchanges' must be a list");
  for (const yaml::Node& item : list) {
    YamlFields fields(item, profile.Source, "tpm-exchanges entry");
    TpmExchange exchange;
    exchange.Line = LineOf(item);
    std::string path = fields.Choice("path", {"tis", "tcg", "tcg2"}, "");
    if (path.empty()) fields.Fail(item, "missing key 'path'");
    exchange.Path = path == "tis"   ? TpmExchangePath::Tis
                    : path == "tcg" ? TpmExchangePath::Tcg
                                    : TpmExchangePath::Tcg2;
    yaml::Node command = fields.Get("command");
    if (!command.IsDefined()) fields.Fail(item, "missing key 'command'");
    exchange.Command = ParseHexBytes(command, profile.Source);
    yaml::Node response = fields.Get("response");
    if (!response.IsDefined()) fields.Fail(item, "missing key 'response'");
    exchange.Response = ParseHexBytes(response, profile.Source);
    exchange.Status = fields.Number("status", 0);
    if (exchange.Path == TpmExchangePath::Tis && exchange.Status != 0) {
      fields.Fail(item, "'status' belongs to the firmware paths tcg and tcg2");
    }
    fields.Finish();
    profile.Tpm.Exchanges.push_back(std::move(exchange));
  }
}

// The command line of the captured run: a list of texts, each a UTF-8
// string of UCS-2 characters.
void LoadArguments(const yaml::Node& list, Profile& profile, const YamlFields& parent) {
  if (profile.Format < 3) parent.Fail(list, "'arguments' belongs to captures of format 3");
  if (!list.IsSequence()) parent.Fail(list, "'arguments' must be a list of texts");
  std::vector<std::u16string> arguments;
  for (const yaml::Node& item : list) {
    if (!item.IsScalar()) parent.Fail(item, "each of 'arguments' must be a text");
    arguments.push_back(Ucs2FromUtf8(item.Scalar()));
  }
  profile.CaptureArguments = std::move(arguments);
}

}  // namespace

bool IsCaptureText(const std::string& text) {
  size_t length = std::strlen(kCaptureMarker);
  return text.size() > length && text.compare(0, length, kCaptureMarker) == 0 &&
         (text[length] == '\n' || text[length] == '\r');
}

void CheckCaptureSeal(const std::string& text, const std::string& file) {
  size_t end = text.size();
  size_t lineStart = end >= 2 ? text.rfind('\n', end - 2) : std::string::npos;
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  // Counted only for a message.
  auto line = [&] { return LineCount(text, lineStart); };
  const size_t recordLength = kEndRecordLength;
  if (end == 0 || text[end - 1] != '\n' || text.compare(lineStart, recordLength, kEndRecord) != 0) {
    throw ProfileError(file, line(),
                       "the capture is cut short: its last line is not its end record ('" +
                           std::string(kEndRecord) + "...')");
  }
  // "# end of capture: <bytes> bytes, sha256 <64 hex digits>"
  size_t at = lineStart + recordLength;
  uint64_t counted = 0;
  size_t digits = 0;
  for (; at < end && text[at] >= '0' && text[at] <= '9' && digits < 19; ++at, ++digits) {
    counted = counted * 10 + static_cast<uint64_t>(text[at] - '0');
  }
  const size_t digestLength = kEndDigestLength;
  bool wellFormed = digits > 0 && text.compare(at, digestLength, kEndDigest) == 0 &&
                    end - (at + digestLength) == 65;
  uint8_t given[32] = {};
  for (size_t i = 0; wellFormed && i < 64; ++i) {
    char c = text[at + digestLength + i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    wellFormed = v >= 0;
    if (wellFormed) given[i / 2] = static_cast<uint8_t>(given[i / 2] << 4 | v);
  }
  if (!wellFormed) throw ProfileError(file, line(), "the capture's end record is damaged");
  if (counted != lineStart) {
    throw ProfileError(file, line(),
                       "the capture is damaged: its end record counts " + std::to_string(counted) +
                           " bytes before it, the file holds " + std::to_string(lineStart));
  }
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), lineStart, digest);
  if (std::memcmp(digest, given, sizeof digest) != 0) {
    throw ProfileError(file, line(),
                       "the capture is damaged: its bytes do not match the SHA-256 of its end "
                       "record");
  }
}

void LoadCapture(const yaml::Node& node, Profile& profile) {
  YamlFields fields(node, profile.Source, "capture");
  if (!node.IsMap() && !node.IsNull()) fields.Fail(node, "'capture' must be a mapping");
  profile.Capture = true;
  profile.Tpm.Replay = true;
  if (node.IsMap()) {
    if (yaml::Node list = fields.Get("config-tables"); list.IsDefined()) {
      LoadConfigTables(list, profile, fields);
    }
    if (yaml::Node list = fields.Get("tpm-exchanges"); list.IsDefined()) {
      LoadExchanges(list, profile, fields);
    }
    if (yaml::Node list = fields.Get("arguments"); list.IsDefined()) {
      LoadArguments(list, profile, fields);
    }
    fields.Finish();
  }
}

}  // namespace q64::sim
