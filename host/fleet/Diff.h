// --diff A B: what changed between two runs (saved reports or captures):
// the verdict, the findings that appeared and disappeared, and every
// section field whose value changed, per processor where it is per
// processor.
#pragma once

#include <string>
#include <vector>

#include "host/report/ReportFields.h"
#include "host/report/ReportFile.h"

namespace q64::host::fleet {

struct FieldChange {
  std::string path;  // "launch_registers.HeapBase", "processors.Records[Number=2].MicrocodeRevision"
  report::Json from;  // null when the field is absent from A
  report::Json to;    // null when absent from B
  bool inA = true;
  bool inB = true;
};

// An ACM module (matched by its Number) whose verdict got worse: success,
// then "not verified", then failure. A module only one report holds is
// not compared (the other run may not have asked for modules at all).
struct ModuleChange {
  std::string number;
  std::string from, to;
};

// A section that two runs with different command lines did not both
// collect alike (one collected it, or read its fields, and the other did
// not): --diff leaves it and its findings out.
struct LeftOutSection {
  std::string section;  // "acm", "heap"
  std::string onlyIn;   // "a" or "b": the run that collected it (or read its fields)
  bool fieldsOnly = false;  // both collected it, only one read its fields
};

struct ReportDiff {
  std::string verdictA, verdictB;
  report::Json argumentsA, argumentsB;  // the command lines, as the reports give them
  std::vector<LeftOutSection> leftOut;
  std::vector<report::ReportFinding> appeared, disappeared;
  std::vector<ModuleChange> worsened;
  std::vector<FieldChange> changed;
  // A new finding, or a module verdict that worsened: what a gate stops on.
  bool NewFindings() const { return !appeared.empty() || !worsened.empty(); }
};

// What a diff reads of one report. Built while the report is loaded, so
// that its parsed tree can go before the other report is read.
struct DiffSide {
  std::string verdict;
  report::Json arguments;  // the command line the run was made with
  // The sections whose collection the command line decides, in the
  // report's order: 0 not collected, 1 collected, 2 with its fields read.
  std::vector<std::pair<std::string, int>> commandLineSections;
  std::vector<report::ReportFinding> findings;
  std::vector<report::ModuleVerdict> modules;
  report::FlatFields fields;
};
DiffSide DiffSideOf(const report::Json& doc);

ReportDiff DiffSides(const DiffSide& a, const DiffSide& b);
ReportDiff DiffReports(const report::Json& a, const report::Json& b);
std::string DiffText(const ReportDiff& diff, const std::string& a, const std::string& b);
report::Json DiffJson(const ReportDiff& diff, const std::string& a, const std::string& b);

}  // namespace q64::host::fleet
