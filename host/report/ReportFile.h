// Reading saved JSON reports (docs/json.md) for the offline commands: a
// report file as it is, or a capture replayed into its report. A file that
// cannot be used gives a reason with its file and, for text that is not
// JSON, its line; it never ends the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace q64::host::report {

// Keys keep the report's order.
using Json = nlohmann::ordered_json;

struct LoadedReport {
  std::string path;
  std::string error;  // empty when doc holds a report
  Json doc;
  bool Ok() const { return error.empty(); }
};

// Reports are read without recursion on their nesting, and never deeper
// than this: a report the program writes nests a dozen levels; a file that
// nests deeper is refused with the line where it goes too deep.
inline constexpr unsigned kMaxReportDepth = 64;

// How much of a report to keep in LoadedReport::doc.
enum class ReportParts {
  Whole,
  // What a summary row needs: schema, tool, verdict, findings, the machine's
  // serial number and UUID, the chipset identity, and each ACM module's
  // Number and Verdict. The rest is dropped while parsing.
  Row,
};

// A JSON report (*.json, or text that starts with '{'), or a capture
// (*.yaml, *.yml, or any other text), which is replayed to get its report.
LoadedReport LoadReportFile(const std::string& path, ReportParts parts = ReportParts::Whole);

// The text of a report, named path in messages.
LoadedReport ParseReportText(const std::string& path, const std::string& text,
                             ReportParts parts = ReportParts::Whole);

// A capture run as the host program runs one, its report in *json; false
// with a reason in *error. Set by the host program (the JSON writer lives
// with the run); without one, captures cannot be read.
using CaptureReplayer = bool (*)(const std::string& path, std::string* json, std::string* error);
void SetCaptureReplayer(CaptureReplayer replayer);

// What the offline commands read of a report.
struct ReportFinding {
  std::string id;
  std::string list;
  std::string message;
  std::string section;  // the section its check judged; "" in a report that names none
};

// What the report's machine section names the machine by: its SMBIOS
// serial number, else its UUID; "" when it names neither.
std::string MachineIdentity(const Json& doc);
// A path's file name without its folder and extension.
std::string FileStem(const std::string& path);
// The machine's name: its identity, else the file's stem.
std::string MachineName(const LoadedReport& report);
// "success", "failure", "disabled", "launched", or "incomplete" (a loaded
// report holds no other verdict).
std::string VerdictOf(const Json& doc);
// The tool version that wrote the report ("1.5.10"); "" when it names none.
std::string ToolVersion(const Json& doc);
// Orders version texts by their dot-separated numbers ("1.10" after "1.9");
// false when they are equal.
bool VersionBefore(const std::string& a, const std::string& b);
// Each ACM module's Number and Verdict, in report order; none when the acm
// section holds no modules.
struct ModuleVerdict {
  std::string number;
  std::string verdict;
};
std::vector<ModuleVerdict> ModuleVerdictsOf(const Json& doc);
std::vector<ReportFinding> FindingsOf(const Json& doc);
// The order findings print in: warnings, errors, errors2, information,
// then by bit.
bool FindingBefore(const std::string& a, const std::string& b);

// A hex text "0x..." of a section field; false when it is absent, null or
// not such a text.
bool HexField(const Json& object, const char* key, uint64_t* value);

// Text from a report for a console line: control bytes (C0, DEL, C1) and
// bytes that are not UTF-8 shown as \xNN / \uNNNN, as the loader's
// messages show them.
std::string Printable(const std::string& text);

// "0x" and upper-case hex digits, as the JSON report writes numbers.
std::string HexText(uint64_t value);

}  // namespace q64::host::report
