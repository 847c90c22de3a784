// The run's result masks, its findings and its printed statuses in the JSON
// report.
#include "report/ReportSection.h"

#include "report/Console.h"
#include "report/FindingSections.h"
#include "report/Results.h"

namespace q64 {
namespace {

// Joins a result mask to the table that explains its bits and to the names the report uses. Both
// error masks have the list name "error"; the mask name tells them apart, so the same bit value in
// both still yields two different ids.
struct FindingList {
  ResultMask Which;
  const char* Mask;
  const char* List;
  MessageTable Table;
  uint64_t Bits;
};

void WriteFindings(JsonOut& o, const CheckResults& results, bool printed) {
  const FindingList lists[] = {
      {ResultMask::Warnings, "warnings", "warning", WarningsTable(), results.Warnings},
      {ResultMask::Errors, "errors", "error", ErrorsTable(), results.Errors},
      {ResultMask::Errors2, "errors2", "error", Errors2Table(), results.Errors2},
      {ResultMask::Information, "information", "information", InformationTable(),
       results.Information},
  };
  o.w.Key("findings");
  o.w.BeginArray();
  for (const FindingList& list : lists) {
    for (size_t i = 0; i < list.Table.Count; ++i) {
      const MessageRow& row = list.Table.Rows[i];
      // A set bit without a table row gives no finding; it shows only in the hex mask under
      // "results".
      if ((list.Bits & row.Bit) == 0) continue;
      // FindingId needs at most 24 prefix characters, 3 for ".0x", 16 digits and the final zero:
      // 44 in all.
      char id[48];
      FindingId(list.Mask, row.Bit, id);
      o.w.BeginObject();
      o.Text("id", id);
      o.Text("list", list.List);
      o.Text("mask", list.Mask);
      o.Hex("bit", row.Bit);
      o.w.Key("section");
      // The key is already written, so a bit without a section must still get a value.
      if (const char* section = FindingSection(list.Which, row.Bit); section != nullptr) {
        o.w.String(section);
      } else {
        o.w.Null();
      }
      o.w.Key("message");
      WriteMessage(o.w, row.Message);
      o.Flag("printed", printed);
      o.w.EndObject();
    }
  }
  o.w.EndArray();
}

}  // namespace

// Writes two members, "results" and "findings", so the caller must have an object open.
void WriteResultsReport(JsonOut& o, const CheckResults& results, bool printed) {
  o.w.Key("results");
  o.w.BeginObject();
  o.Hex("warnings", results.Warnings);
  o.Hex("errors", results.Errors);
  o.Hex("errors2", results.Errors2);
  o.Hex("information", results.Information);
  o.w.EndObject();
  WriteFindings(o, results, printed);
}

void WriteStatusesReport(JsonOut& o, const StatusLog& log) {
  o.w.Key("statuses");
  o.w.BeginArray();
  // Count may exceed the capacity: 20 printed statuses give 16 entries.
  for (uint32_t i = 0; i < log.Count && i < kStatusLogCapacity; ++i) {
    o.w.BeginObject();
    o.Num("code", log.Codes[i]);
    o.w.Key("text");
    WriteMessage(o.w, StatusMessage(log.Codes[i]));
    o.w.EndObject();
  }
  o.w.EndArray();
}

}  // namespace q64
