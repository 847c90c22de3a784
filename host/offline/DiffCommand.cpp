#include "host/offline/DiffCommand.h"

#include "host/fleet/Diff.h"
#include "host/offline/OfflineOutputs.h"

namespace q64::host::offline {

int RunDiff(const Outputs& o) {
  // One report's parsed tree at a time: each is reduced to the fields the
  // diff compares before the next is read.
  fleet::DiffSide sides[2];
  bool readable = true;
  for (int i = 0; i < 2; ++i) {
    report::LoadedReport r = report::LoadReportFile(o.options.inputs[i]);
    if (!r.Ok()) {
      o.err << "quorlin64: " << report::Printable(r.error) << "\n";
      readable = false;
      continue;
    }
    sides[i] = fleet::DiffSideOf(r.doc);
  }
  if (!readable) return kExitHostError;
  const std::string& a = o.options.inputs[0];
  const std::string& b = o.options.inputs[1];
  fleet::ReportDiff diff = fleet::DiffSides(sides[0], sides[1]);
  if (!o.WriteJson(fleet::DiffJson(diff, a, b))) return kExitHostError;
  if (o.TextWanted()) o.out << fleet::DiffText(diff, a, b);
  return diff.NewFindings() ? kExitFindings : 0;
}

}  // namespace q64::host::offline
