// The host's machine-readable outputs of a run: --json FILE|-, --junit
// FILE and --exit-status=verdict (docs/json.md).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/RunReport.h"

namespace q64::host {

struct ReportOptions {
  std::optional<std::string> json;  // "-" for standard output
  std::optional<std::string> junit;
  std::optional<std::string> metrics;  // --metrics FILE (host/Metrics.h)
  bool exitStatusVerdict = false;
  bool keepJson = false;  // the report is wanted without a file of its own (--html)
  bool recording = false;  // --record: the capture keeps the report-only facts
  bool JsonToStdout() const { return json && *json == "-"; }
};

// Takes the report options out of args (up to a "--"): the first pass of
// ParseOptions (host/Options.h), over the same table. False after an error,
// which it reports on err.
bool TakeReportOptions(std::vector<std::string>& args, ReportOptions& options, std::ostream& err);

// Keeps what the driver hands over at the end of the run.
class HostReportSink final : public RunReportSink {
 public:
  explicit HostReportSink(const ReportOptions& options) : options_(options) {}
  bool WantsJson() override { return options_.json.has_value() || options_.keepJson; }
  bool WantsReportOnlyFacts() override { return WantsJson() || options_.recording; }
  void RunEnded(const RunFacts& facts, const CheckResults& results, const uint8_t* json,
                uint64_t size) override;
  uint32_t EarlyEndStatus(uint32_t status) override;

  bool ended = false;
  bool complete = false;
  RunVerdict verdict = RunVerdict::None;
  CheckResults results{};
  std::optional<std::string> json;

 private:
  const ReportOptions& options_;
};

// Writes the files asked for; false after an error, which it reports.
bool WriteReportOutputs(const ReportOptions& options, const HostReportSink& sink, std::ostream& out,
                        std::ostream& err);

// The verdict's status for --exit-status=verdict.
int VerdictExitStatus(const HostReportSink& sink);

// One test suite per result list, one test case per row of the warnings,
// errors and errors2 tables, failed when its bit is set; after a run that
// ended before its verdict the others are skipped, not passed.
std::string JunitReport(const CheckResults& results, bool complete);

// Text for XML 1.0 content or attributes: markup characters as entities,
// control characters other than tab, LF and CR as visible \xNN text.
std::string XmlEscape(const std::string& text);

}  // namespace q64::host
