// --summarize DIR|FILES...: one table over many saved reports (or captures,
// each replayed): a row per machine with its verdict and a column per
// finding that any machine has. Inputs are read in parallel, one at a time
// per worker thread.
#pragma once

#include <string>
#include <vector>

#include "host/report/ReportFile.h"

namespace q64::host::fleet {

struct SummaryRow {
  std::string input;     // the file
  std::string machine;   // the machine's name
  std::string platform;  // MCH, PCH and processor identity, when the report has them
  std::string verdict;   // success, failure, disabled, launched, incomplete, unreadable
  std::vector<std::string> findings;  // ids, in report order
  std::vector<report::ModuleVerdict> modules;  // the ACM modules' verdicts, in report order
  std::string error;     // why the input could not be read ("file:line: ...")
};

// A finding's list and message, as the reports give them. When reports
// give one id two texts (two program versions), the text of the newest
// tool version is taken, and among one version's the lexically smallest, so
// the table never depends on the order the inputs were read in.
struct FindingColumn {
  std::string id;
  std::string list;
  std::string message;
  std::string toolVersion;  // of the report the text was taken from
};

struct Summary {
  std::vector<SummaryRow> rows;        // in input order
  std::vector<FindingColumn> columns;  // in print order of the lists
};

// A folder stands for the report and capture files under it (*.json,
// *.yaml, *.yml, at any depth, in name order); a file for itself, whatever
// its name. A path that does not exist becomes a row saying so. A capture
// beside a report of the same name (r.yaml next to r.json, in one folder) is
// the same run: only the report is listed.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs);

// jobs 0: one worker per processor.
Summary Summarize(const std::vector<std::string>& files, unsigned jobs);

// A row's module verdicts as one cell: "success, failure"; "" for none.
std::string ModulesCell(const SummaryRow& row);

std::string SummaryText(const Summary& summary);
std::string SummaryCsv(const Summary& summary);
std::string SummaryHtml(const Summary& summary);

}  // namespace q64::host::fleet
