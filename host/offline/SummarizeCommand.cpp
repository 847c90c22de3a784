/*
 * Carries out --summarize from start to end: the inputs are expanded and summarized, and the one
 * Summary then feeds the HTML page, the JSON and the console table, in that order. An empty
 * summary, or a page or JSON that could not be written, ends the run with kExitHostError before
 * the table is printed. A row that holds an error does not change the exit status.
 */
#include "host/offline/SummarizeCommand.h"

#include "host/fleet/Summary.h"
#include "host/offline/OfflineOutputs.h"

namespace q64::host::offline {

using report::Json;

int RunSummarize(const Outputs& o) {
  fleet::Summary summary = fleet::Summarize(fleet::ExpandInputs(o.options.inputs), o.options.jobs);
  if (summary.rows.empty()) {
    o.err << "quorlin64: --summarize found no reports or captures\n";
    return kExitHostError;
  }
  if (!o.WriteHtml(fleet::SummaryHtml(summary))) return kExitHostError;
  if (o.options.json) {
    Json rows = Json::array();
    for (const fleet::SummaryRow& row : summary.rows) {
      Json modules = Json::array();
      for (const report::ModuleVerdict& m : row.modules) {
        modules.push_back(Json{{"number", m.number}, {"verdict", m.verdict}});
      }
      // error is null, not an empty string, for a row without one; the key itself is there either
      // way.
      rows.push_back(Json{{"machine", row.machine},
                          {"file", row.input},
                          {"platform", row.platform},
                          {"verdict", row.verdict},
                          {"findings", row.findings},
                          {"modules", modules},
                          {"error", row.error.empty() ? Json() : Json(row.error)}});
    }
    Json columns = Json::array();
    for (const fleet::FindingColumn& c : summary.columns) {
      columns.push_back(Json{{"id", c.id}, {"list", c.list}, {"message", c.message}});
    }
    if (!o.WriteJson(Json{{"findings", columns}, {"rows", rows}})) return kExitHostError;
  }
  if (o.TextWanted()) {
    o.out << (o.options.format == TableFormat::Csv ? fleet::SummaryCsv(summary)
                                                   : fleet::SummaryText(summary));
  }
  return 0;
}

}  // namespace q64::host::offline
