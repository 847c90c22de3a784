/*
 * Loads reports and reads the values the offline commands need from them. LoadReportFile decides
 * whether a file is a report or a capture, has a capture replayed into JSON, and hands the text to
 * ParseReportText, which checks its depth, parses it and checks its shape. A failure at any of
 * these steps leaves a reason in error and a null doc. The accessors further down rely on that
 * order: VerdictOf, FindingsOf and ModuleVerdictsOf index the document without looking for the
 * keys first, so they may be given only a doc that passed ShapeError.
 */
#include "host/report/ReportFile.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "platforms/profile/HostFile.h"

namespace q64::host::report {
namespace {

// Far above any report the program writes; a file past it is refused unread.
constexpr uint64_t kMaxReportText = 64ull << 20;

// Null until SetCaptureReplayer is called. Atomic, so that it can be read on one thread while
// another sets it.
std::atomic<CaptureReplayer> captureReplayer{nullptr};

// The reason in a JSON library error's text, after the library's own
// "[json.exception...] " prefix (and "parse error at line 1, column 2: ",
// whose place is given as the file's line instead).
std::string ParseReason(const Json::exception& e) {
  std::string what = e.what();
  if (what.rfind("[json.exception", 0) == 0) {
    size_t close = what.find("] ");
    if (close != std::string::npos) what = what.substr(close + 2);
    if (what.rfind("parse error", 0) == 0) {
      size_t at = what.find(": ");
      if (at != std::string::npos) what = what.substr(at + 2);
    }
  }
  return what;
}

// Accepts every event; remembers where the parser stopped with an error.
// Run only to place an error the library reports without a position (a
// number out of range).
struct ErrorPlace : nlohmann::json_sax<Json> {
  // Counted from 1 by the library; 0 means that no error was met.
  size_t byte = 0;
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    byte = position;
    return false;
  }
};

// The byte of the first '[' or '{' that opens a level deeper than
// kMaxReportDepth; npos when none does. One pass, no recursion; text inside
// strings does not count.
size_t TooDeepAt(const std::string& text) {
  // Depth counts the levels now open. It is not lowered below zero, since a stray closing bracket
  // would otherwise wrap the unsigned value and make the next checks meaningless; the parser
  // reports such text later.
  unsigned depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so that an escaped quote does not end the string and let
        // brackets in its text count.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 64, the bracket that opens level 65 is the one returned.
      if (++depth > kMaxReportDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string::npos;
}

// The parts of a report a summary row reads; "[]" stands for every element
// of a list.
const std::vector<std::vector<std::string>>& RowPaths() {
  // ShapeError also runs on a document cut down to these parts, so schema, verdict, findings and
  // something under sections must stay in the list, or each report read for a row would be
  // refused.
  static const std::vector<std::vector<std::string>> kPaths = {
      {"schema"},
      {"tool", "version"},
      {"verdict"},
      {"findings"},
      {"machine", "data", "SerialNumber"},
      {"machine", "data", "Uuid"},
      {"sections", "chipset", "data", "MchDid"},
      {"sections", "chipset", "data", "PchDid"},
      {"sections", "chipset", "data", "CpuSignature"},
      {"sections", "acm", "data", "Modules", "[]", "Number"},
      {"sections", "acm", "data", "Modules", "[]", "Verdict"},
  };
  return kPaths;
}

// True when path leads to one of the row's parts or lies inside one.
bool OnRowPath(const std::vector<std::string>& path) {
  for (const std::vector<std::string>& keep : RowPaths()) {
    // Comparing only the shorter length covers both directions. "sections" matches as the start of
    // a longer entry, findings/[]/id matches because it lies inside "findings", and sections/tpm
    // matches nothing.
    size_t n = std::min(keep.size(), path.size());
    if (std::equal(keep.begin(), keep.begin() + static_cast<std::ptrdiff_t>(n), path.begin())) return true;
  }
  return false;
}

// byte counts from 0. Only line ends before it are counted, so a line end belongs to the line it
// closes, and a place past the end gives the last line.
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
  // The type is tested before get, so that a version written as text is reported as a wrong
  // version and does not throw.
  if (!schema->contains("version") || !(*schema)["version"].is_number_integer() ||
      (*schema)["version"].get<int64_t>() != 1) {
    return "report schema version " + (schema->contains("version") ? (*schema)["version"].dump() : "none") +
           " is not 1, the version this program reads";
  }
  auto verdict = doc.find("verdict");
  // A null verdict is allowed; VerdictOf shows it as "incomplete".
  if (verdict == doc.end() || !(verdict->is_string() || verdict->is_null())) {
    return "the report has no verdict";
  }
  if (verdict->is_string()) {
    const std::string& v = verdict->get_ref<const std::string&>();
    if (v != "success" && v != "failure" && v != "disabled" && v != "launched") {
      return "verdict \"" + Printable(v) + "\" is not success, failure, disabled or launched";
    }
  }
  auto findings = doc.find("findings");
  if (findings == doc.end() || !findings->is_array()) return "the report has no findings list";
  // Each finding is checked here because FindingsOf takes id, list and message as strings without
  // testing them.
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

// The dot is part of each prefix, so "errors2.0x1" does not match "errors." and gets rank 2, not
// 1. Ids of no known mask get 4 and sort last.
int MaskRank(const std::string& id) {
  static const char* const kMasks[] = {"warnings.", "errors.", "errors2.", "information."};
  for (int i = 0; i < 4; ++i) {
    if (id.rfind(kMasks[i], 0) == 0) return i;
  }
  return 4;
}

// "warnings.0x20" gives 32. An id without a readable number gives 0 and so sorts first within its
// mask.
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

LoadedReport ParseReportText(const std::string& path, const std::string& text, ReportParts parts) {
  LoadedReport report;
  report.path = path;
  // Runs before the parser, so text that nests too deep is never built into a document.
  if (size_t deep = TooDeepAt(text); deep != std::string::npos) {
    report.error = path + ":" + std::to_string(LineOfByte(text, deep)) + ": nested deeper than " +
                   std::to_string(kMaxReportDepth) + " levels, more than a report holds";
    return report;
  }
  // The path to the value being parsed: a key per object level, "[]" per
  // list level.
  std::vector<std::string> at;
  // For a key, depth counts the object it stands in, so a key of the outermost object has depth 1
  // and replaces at[0]. For the start of a list, depth counts only the levels around it, so the
  // path to the list is kept and "[]" added. The Number of a module thus comes at depth 6, after
  // sections, acm, data, Modules and "[]". Returning false for a key drops its value.
  Json::parser_callback_t keepRowParts = [&at](int depth, Json::parse_event_t event, Json& parsed) {
    size_t level = static_cast<size_t>(depth);
    if (event == Json::parse_event_t::key) {
      at.resize(level - 1);
      at.push_back(parsed.get<std::string>());
      return OnRowPath(at);
    }
    if (event == Json::parse_event_t::array_start) {
      at.resize(level);
      at.push_back("[]");
    }
    return true;
  };
  try {
    report.doc = parts == ReportParts::Row ? Json::parse(text, keepRowParts) : Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The library counts bytes from 1 and LineOfByte from 0, hence the subtraction; 0 stays 0 so
    // that it does not wrap.
    report.error = path + ":" + std::to_string(LineOfByte(text, e.byte == 0 ? 0 : e.byte - 1)) +
                   ": not JSON: " + Printable(ParseReason(e));
    return report;
  } catch (const Json::exception& e) {
    // A number out of range, say: the library gives no place, a second
    // pass that keeps nothing finds it.
    ErrorPlace place;
    Json::sax_parse(text, &place);
    report.error = path + ":" + std::to_string(LineOfByte(text, place.byte == 0 ? 0 : place.byte - 1)) +
                   ": not JSON: " + Printable(ParseReason(e));
    report.doc = nullptr;
    return report;
  }
  std::string shape = ShapeError(report.doc);
  if (!shape.empty()) {
    report.error = path + ": " + shape;
    report.doc = nullptr;
  }
  return report;
}

LoadedReport LoadReportFile(const std::string& path, ReportParts parts) {
  // Only regular files, and never more than a report can hold: a FIFO or a
  // device among the inputs is one row, not a summary that waits for ever.
  std::string text;
  // The file is read in full before its kind is known, so the size limit and the refusal of
  // special files hold for captures too.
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
  // The extension decides before the text does: a .yaml file that starts with '{' is still a
  // capture, and a .json file that does not start with '{' still goes to the JSON parser, whose
  // message then gives the line. Extensions are compared with case, so a name in .JSON is judged
  // by its first character.
  if (!capture && (endsWith(".json") || (first != std::string::npos && text[first] == '{'))) {
    return ParseReportText(path, text, parts);
  }
  LoadedReport report;
  report.path = path;
  // Loaded once, so that the pointer tested for null is the one that is called.
  CaptureReplayer replay = captureReplayer.load();
  std::string json;
  if (replay == nullptr) {
    report.error = path + ": not a JSON report, and captures cannot be replayed here";
  } else if (replay(path, &json, &report.error)) {
    // The JSON from a replay passes the same checks as a saved report. When the replay fails, its
    // own reason is already in report.error and is returned below.
    return ParseReportText(path, json, parts);
  }
  return report;
}

std::string MachineIdentity(const Json& doc) {
  if (!doc.is_object()) return "";
  auto machine = doc.find("machine");
  if (machine == doc.end() || !machine->is_object()) return "";
  auto data = machine->find("data");
  if (data == machine->end() || !data->is_object()) return "";
  // An empty serial number counts as none, and the UUID is tried next.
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
  // The folder is cut off first, so that a dot in a folder's name is not taken for the extension.
  // "/a.d/host.1.json" gives "host.1"; a name whose only dot comes first, such as ".json", stays
  // whole.
  if (size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot != 0) name = name.substr(0, dot);
  return name;
}

std::string MachineName(const LoadedReport& report) {
  // Works for a report that failed to load too: its null doc names no machine, so the file's stem
  // is used.
  std::string identity = MachineIdentity(report.doc);
  return identity.empty() ? FileStem(report.path) : identity;
}

std::string VerdictOf(const Json& doc) {
  const Json& verdict = doc["verdict"];
  return verdict.is_string() ? verdict.get<std::string>() : "incomplete";
}

std::string ToolVersion(const Json& doc) {
  // ShapeError does not look at tool, so its presence and type are tested here.
  auto tool = doc.find("tool");
  if (tool == doc.end() || !tool->is_object()) return "";
  auto version = tool->find("version");
  return version != tool->end() && version->is_string() ? version->get<std::string>() : "";
}

// For "1.9" and "1.10" the first parts are equal, then "9" is shorter than "10" and so the smaller
// number: true. A version that ends early has an empty part, which sorts before any text, so "1.5"
// comes before "1.5.0".
bool VersionBefore(const std::string& a, const std::string& b) {
  // Part by part: digits as numbers (leading zeros aside), anything else
  // as text.
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    size_t ei = a.find('.', i), ej = b.find('.', j);
    std::string pa = i < a.size() ? a.substr(i, ei == std::string::npos ? std::string::npos : ei - i) : "";
    std::string pb = j < b.size() ? b.substr(j, ej == std::string::npos ? std::string::npos : ej - j) : "";
    bool na = !pa.empty() && pa.find_first_not_of("0123456789") == std::string::npos;
    bool nb = !pb.empty() && pb.find_first_not_of("0123456789") == std::string::npos;
    if (na && nb) {
      // Taking the smaller of the two keeps one digit when all are zeros: "000" becomes "0". With
      // leading zeros gone, length and then text order the numbers without converting them, so no
      // part can overflow.
      pa.erase(0, std::min(pa.find_first_not_of('0'), pa.size() - 1));
      pb.erase(0, std::min(pb.find_first_not_of('0'), pb.size() - 1));
      if (pa.size() != pb.size()) return pa.size() < pb.size();
    }
    if (pa != pb) return pa < pb;
    i = ei == std::string::npos ? a.size() : ei + 1;
    j = ej == std::string::npos ? b.size() : ej + 1;
  }
  return false;
}

std::vector<ModuleVerdict> ModuleVerdictsOf(const Json& doc) {
  std::vector<ModuleVerdict> verdicts;
  const Json& sections = doc["sections"];
  auto acm = sections.find("acm");
  if (acm == sections.end() || !acm->is_object()) return verdicts;
  auto data = acm->find("data");
  if (data == acm->end() || !data->is_object()) return verdicts;
  auto modules = data->find("Modules");
  if (modules == data->end() || !modules->is_array()) return verdicts;
  for (size_t i = 0; i < modules->size(); ++i) {
    const Json& m = (*modules)[i];
    if (!m.is_object()) continue;
    auto number = m.find("Number");
    auto verdict = m.find("Verdict");
    // A module without a Number is named by its position in the list, counted from 0 and including
    // entries skipped because they are not objects.
    std::string name = number == m.end()            ? std::to_string(i)
                       : number->is_string()        ? number->get<std::string>()
                                                    : number->dump();
    verdicts.push_back({name, verdict != m.end() && verdict->is_string() ? verdict->get<std::string>() : "none"});
  }
  return verdicts;
}

std::string Printable(const std::string& text) { return sim::OneLine(text); }

std::vector<ReportFinding> FindingsOf(const Json& doc) {
  std::vector<ReportFinding> findings;
  for (const Json& f : doc["findings"]) {
    auto section = f.find("section");
    findings.push_back({f["id"].get<std::string>(), f["list"].get<std::string>(),
                        f["message"].get<std::string>(),
                        section != f.end() && section->is_string() ? section->get<std::string>() : ""});
  }
  return findings;
}

// Bits compare as numbers: "errors.0x2" comes before "errors.0x10", which plain text order would
// reverse. Comparing the ids themselves at the end makes two findings tie only when their ids are
// the same, so a sorted order is well defined.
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
  // 3 to 18 characters are "0x" and 1 to 16 digits, which is what fits in 64 bits, so the shift
  // below loses nothing. *value is written only on success.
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
    // "0x1F" goes from 0 to 1, then to 1 << 4 | 15, which is 31.
    result = result << 4 | digit;
  }
  *value = result;
  return true;
}

std::string HexText(uint64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  // The body runs at least once, so 0 gives "0x0". Digits come lowest first and each is put in
  // front: 31 gives F, then 1F. The result has at most 16 digits, so HexField can read it back.
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

}  // namespace q64::host::report
