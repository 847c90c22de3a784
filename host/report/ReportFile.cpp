#include "host/report/ReportFile.h"

#include <atomic>
#include <iterator>

#include "platforms/profile/HostFile.h"

namespace q64::host::report {
namespace {

// Far above any report the program writes; a file past it is refused unread.
constexpr uint64_t kMaxReportText = 64ull << 20;

std::atomic<CaptureReplayer> captureReplayer{nullptr};

// The reason in a parse error's text, after nlohmann's own prefix.
std::string ParseReason(const Json::parse_error& e) {
  std::string what = e.what();
  size_t at = what.find(": ");
  if (what.rfind("[json.exception", 0) == 0 && at != std::string::npos) what = what.substr(at + 2);
  return what;
}

uint64_t LineOfByte(const std::string& text, size_t byte) {
  uint64_t line = 1;
  for (size_t i = 0; i < byte && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

// The shape the offline commands rely on; the schema says more.
std::string ShapeError(const Json& doc) {
  if (!doc.is_object()) return "not a report: the text is not a JSON object";
  auto schema = doc.find("schema");
  if (schema == doc.end() || !schema->is_object() || schema->value("name", "") != "quorlin64-report") {
    return "not a report: no schema named quorlin64-report";
  }
  if (!schema->contains("version") || !(*schema)["version"].is_number_integer() ||
      (*schema)["version"].get<int64_t>() != 1) {
    return "report schema version " + (schema->contains("version") ? (*schema)["version"].dump() : "none") +
           " is not 1, the version this program reads";
  }
  auto verdict = doc.find("verdict");
  if (verdict == doc.end() || !(verdict->is_string() || verdict->is_null())) {
    return "the report has no verdict";
  }
  auto findings = doc.find("findings");
  if (findings == doc.end() || !findings->is_array()) return "the report has no findings list";
  for (size_t i = 0; i < findings->size(); ++i) {
    const Json& f = (*findings)[i];
    if (!f.is_object() || !f.contains("id") || !f["id"].is_string() || !f.contains("message") ||
        !f["message"].is_string() || !f.contains("list") || !f["list"].is_string()) {
      return "finding " + std::to_string(i) + " lacks its id, list or message";
    }
  }
  auto sections = doc.find("sections");
  if (sections == doc.end() || !sections->is_object()) return "the report has no sections";
  return "";
}

int MaskRank(const std::string& id) {
  static const char* const kMasks[] = {"warnings.", "errors.", "errors2.", "information."};
  for (int i = 0; i < 4; ++i) {
    if (id.rfind(kMasks[i], 0) == 0) return i;
  }
  return 4;
}

uint64_t BitOf(const std::string& id) {
  size_t at = id.find(".0x");
  if (at == std::string::npos) return 0;
  try {
    return std::stoull(id.substr(at + 3), nullptr, 16);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

void SetCaptureReplayer(CaptureReplayer replayer) { captureReplayer.store(replayer); }

LoadedReport ParseReportText(const std::string& path, const std::string& text) {
  LoadedReport report;
  report.path = path;
  try {
    report.doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    report.error = path + ":" + std::to_string(LineOfByte(text, e.byte == 0 ? 0 : e.byte - 1)) +
                   ": not JSON: " + ParseReason(e);
    return report;
  }
  std::string shape = ShapeError(report.doc);
  if (!shape.empty()) {
    report.error = path + ": " + shape;
    report.doc = nullptr;
  }
  return report;
}

LoadedReport LoadReportFile(const std::string& path) {
  // Only regular files, and never more than a report can hold: a FIFO or a
  // device among the inputs is one row, not a summary that waits for ever.
  std::string text;
  if (sim::ReadRegularFile(path, kMaxReportText, text) != sim::FileProblem::None) {
    LoadedReport report;
    report.path = path;
    report.error = path + ": cannot read the file";
    return report;
  }
  // A .json file is a report; a .yaml or .yml file a capture; any other
  // file is a report when its text starts as one.
  auto endsWith = [&](const char* ext) {
    size_t n = std::char_traits<char>::length(ext);
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  bool capture = endsWith(".yaml") || endsWith(".yml");
  size_t first = text.find_first_not_of(" \t\r\n");
  if (!capture && (endsWith(".json") || (first != std::string::npos && text[first] == '{'))) {
    return ParseReportText(path, text);
  }
  LoadedReport report;
  report.path = path;
  CaptureReplayer replay = captureReplayer.load();
  std::string json;
  if (replay == nullptr) {
    report.error = path + ": not a JSON report, and captures cannot be replayed here";
  } else if (replay(path, &json, &report.error)) {
    return ParseReportText(path, json);
  }
  return report;
}

std::string MachineIdentity(const Json& doc) {
  if (!doc.is_object()) return "";
  auto machine = doc.find("machine");
  if (machine == doc.end() || !machine->is_object()) return "";
  auto data = machine->find("data");
  if (data == machine->end() || !data->is_object()) return "";
  for (const char* key : {"SerialNumber", "Uuid"}) {
    auto field = data->find(key);
    if (field != data->end() && field->is_string() && !field->get<std::string>().empty()) {
      return field->get<std::string>();
    }
  }
  return "";
}

std::string FileStem(const std::string& path) {
  std::string name = path;
  if (size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot != 0) name = name.substr(0, dot);
  return name;
}

std::string MachineName(const LoadedReport& report) {
  std::string identity = MachineIdentity(report.doc);
  return identity.empty() ? FileStem(report.path) : identity;
}

std::string VerdictOf(const Json& doc) {
  const Json& verdict = doc["verdict"];
  return verdict.is_string() ? verdict.get<std::string>() : "incomplete";
}

std::vector<ReportFinding> FindingsOf(const Json& doc) {
  std::vector<ReportFinding> findings;
  for (const Json& f : doc["findings"]) {
    findings.push_back({f["id"].get<std::string>(), f["list"].get<std::string>(),
                        f["message"].get<std::string>()});
  }
  return findings;
}

bool FindingBefore(const std::string& a, const std::string& b) {
  int ra = MaskRank(a), rb = MaskRank(b);
  if (ra != rb) return ra < rb;
  uint64_t ba = BitOf(a), bb = BitOf(b);
  if (ba != bb) return ba < bb;
  return a < b;
}

bool HexField(const Json& object, const char* key, uint64_t* value) {
  if (!object.is_object()) return false;
  auto field = object.find(key);
  if (field == object.end() || !field->is_string()) return false;
  const std::string& text = field->get_ref<const std::string&>();
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || text[1] != 'x') return false;
  uint64_t result = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    char c = text[i];
    uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else {
      return false;
    }
    result = result << 4 | digit;
  }
  *value = result;
  return true;
}

std::string HexText(uint64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

}  // namespace q64::host::report
