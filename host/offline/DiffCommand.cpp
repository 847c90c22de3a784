#include "host/offline/DiffCommand.h"

#include "host/fleet/Diff.h"
#include "host/offline/OfflineOutputs.h"

namespace q64::host::offline {

int RunDiff(const Outputs& o) {
  report::LoadedReport a = report::LoadReportFile(o.options.inputs[0]);
  report::LoadedReport b = report::LoadReportFile(o.options.inputs[1]);
  bool readable = true;
  for (const report::LoadedReport* r : {&a, &b}) {
    if (!r->Ok()) {
      o.err << "quorlin64: " << r->error << "\n";
      readable = false;
    }
  }
  if (!readable) return kExitHostError;
  fleet::ReportDiff diff = fleet::DiffReports(a.doc, b.doc);
  if (!o.WriteJson(fleet::DiffJson(diff, a.path, b.path))) return kExitHostError;
  if (o.TextWanted()) o.out << fleet::DiffText(diff, a.path, b.path);
  return diff.NewFindings() ? kExitFindings : 0;
}

}  // namespace q64::host::offline
