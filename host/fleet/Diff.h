// --diff A B: what changed between two runs (saved reports or captures):
// the verdict, the findings that appeared and disappeared, and every
// section field whose value changed, per processor where it is per
// processor.
#pragma once

#include <string>
#include <vector>

#include "host/report/ReportFile.h"

namespace q64::host::fleet {

struct FieldChange {
  std::string path;  // "launch_registers.HeapBase", "processors.Records[Number=2].MicrocodeRevision"
  report::Json from;  // null when the field is absent from A
  report::Json to;    // null when absent from B
  bool inA = true;
  bool inB = true;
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
  std::vector<FieldChange> changed;
};

ReportDiff DiffReports(const report::Json& a, const report::Json& b);
std::string DiffText(const ReportDiff& diff, const std::string& a, const std::string& b);
report::Json DiffJson(const ReportDiff& diff, const std::string& a, const std::string& b);

}  // namespace q64::host::fleet
