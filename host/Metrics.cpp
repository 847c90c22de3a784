/*
 * Turns the JSON report of an ended run into gauge samples and writes them to a file. MetricsText
 * walks the parsed report and appends to one Exposition, naming each family before its samples.
 * Required fields are read with at(), which throws when one is missing; WriteMetricsFile lets that
 * pass, and HostMain reports it as a host error.
 */
#include "host/Metrics.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "host/report/SafeFile.h"
#include "platforms/profile/HostFile.h"

namespace q64::host {
namespace {

using nlohmann::json;

// Each name in these lists gets a sample on every pass, 0 included, so a series does not vanish
// when its value drops. A verdict outside its list leaves all of them 0.
const char* const kVerdicts[] = {"success", "failure", "disabled", "launched"};
const char* const kLists[] = {"warning", "error", "information"};
const char* const kModuleVerdicts[] = {"success", "failure", "not verified"};

// A label value: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Null or another non-string type becomes an empty label value instead of an exception.
std::string Text(const json& value) { return value.is_string() ? value.get<std::string>() : ""; }

class Exposition {
 public:
  // The HELP and TYPE lines of one family; its samples follow.
  void Family(const char* name, const char* help) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
  }

  using Labels = std::initializer_list<std::pair<const char*, std::string>>;
  // Takes label values raw and escapes them here; metric and label names are written as given. A
  // sample reads like quorlin64_findings{list="error"} 2, and without labels the braces are left
  // out.
  void Sample(const char* name, Labels labels, int64_t value) {
    text_ += name;
    if (labels.size() > 0) {
      text_ += "{";
      bool first = true;
      for (const auto& [label, value] : labels) {
        if (!first) text_ += ",";
        first = false;
        text_ += std::string(label) + "=\"" + LabelValue(value) + "\"";
      }
      text_ += "}";
    }
    // This is the sample's number again; inside the loop above the same name meant a label's text.
    text_ += " " + std::to_string(value) + "\n";
  }

  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace

std::string MetricsText(const std::string& text, int64_t runTime) {
  const json report = json::parse(text);
  const json& tool = report.at("tool");
  const json& build = tool.at("build");
  Exposition out;

  out.Family("quorlin64_build_info",
             "The program that made the run: its version and source revision (always 1).");
  // Only the revision may be absent: value() then yields null, which Text turns into an empty
  // label.
  out.Sample("quorlin64_build_info",
             {{"version", Text(tool.at("version"))},
              {"revision", Text(build.value("revision", json()))},
              {"built", Text(build.at("time")) + " " + Text(build.at("date"))}},
             1);

  out.Family("quorlin64_run_timestamp_seconds",
             "When the run ended, in seconds since the Unix epoch.");
  out.Sample("quorlin64_run_timestamp_seconds", {}, runTime);

  const bool complete = report.at("complete").get<bool>();
  out.Family("quorlin64_run_complete",
             "1 when the run reached its verdict, 0 when it ended before it.");
  out.Sample("quorlin64_run_complete", {}, complete ? 1 : 0);

  const std::string verdict = Text(report.at("verdict"));
  out.Family("quorlin64_verdict",
             "1 for the run's verdict, 0 for the others (all 0 without a verdict).");
  // The comparison becomes 1 or 0, so "failure" gives 0, 1, 0, 0 in the order of the list.
  for (const char* name : kVerdicts) out.Sample("quorlin64_verdict", {{"verdict", name}}, verdict == name);

  const json& findings = report.at("findings");
  out.Family("quorlin64_findings", "How many findings the run's list holds.");
  for (const char* list : kLists) {
    int64_t count = 0;
    // Adds 1 for each match; a list without findings still gets its sample, with 0.
    for (const json& finding : findings) count += finding.at("list") == list;
    out.Sample("quorlin64_findings", {{"list", list}}, count);
  }
  // Without findings the family is left out whole, so no header stands without samples.
  if (!findings.empty()) {
    out.Family("quorlin64_finding",
               "One series per finding of the run (always 1): its id, list, section and message.");
    for (const json& finding : findings) {
      out.Sample("quorlin64_finding",
                 {{"id", Text(finding.at("id"))},
                  {"list", Text(finding.at("list"))},
                  {"section", Text(finding.at("section"))},
                  {"message", Text(finding.at("message"))}},
                 1);
    }
  }

  const json& acm = report.at("sections").at("acm").at("data");
  // The type is tested first because at() throws on a value that is not an object, such as null.
  if (acm.is_object() && !acm.at("Modules").empty()) {
    out.Family("quorlin64_acm_module_verdict",
               "1 for each ACM's verdict, 0 for the others: the module's number and source.");
    const std::string source = Text(acm.at("Source"));
    for (const json& module : acm.at("Modules")) {
      const std::string number = std::to_string(module.at("Number").get<uint64_t>());
      const std::string moduleVerdict = Text(module.at("Verdict"));
      // One sample per possible verdict: two modules give six samples, told apart by the module
      // label.
      for (const char* name : kModuleVerdicts) {
        out.Sample("quorlin64_acm_module_verdict",
                   {{"module", number}, {"source", source}, {"verdict", name}},
                   moduleVerdict == name);
      }
    }
  }
  return out.Take();
}

bool WriteMetricsFile(const std::string& path, const HostReportSink& sink, std::ostream& err) {
  if (!sink.ended) return true;  // said once, with the other reports
  const std::string shown = sim::OneLine(path);
  if (!sink.json) {
    err << "quorlin64: " << shown << ": no memory for the metrics\n";
    return false;
  }
  // The time is the clock's at writing, not a field of the report. The text is complete before
  // ReplaceFile is called, so a report that fails to parse leaves the existing file alone.
  const std::string text = MetricsText(*sink.json, static_cast<int64_t>(std::time(nullptr)));
  std::string problem;
  if (!ReplaceFile(path, text.data(), text.size(), problem)) {
    err << "quorlin64: " << shown << ": the metrics " << problem << "\n";
    return false;
  }
  return true;
}

}  // namespace q64::host
