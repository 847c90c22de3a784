/*
 * Writes the JSON report from the run's records and facts, hands it to the sink, and maps a
 * verdict to an exit status. DeliverRunReport may call WriteRunReport up to three times: into a
 * usual buffer, to count, and into a buffer of the counted size. This works because the writer
 * reads no platform state, so the passes give the same text as long as records and facts stay
 * unchanged. Each path through the delivery tells the sink once, with a null report if none was
 * wanted or none could be made.
 */
#include "app/RunReport.h"

#include "acm/Acm.h"
#include "acpi/Dmar.h"
#include "report/Console.h"
#include "report/ReportSection.h"

namespace q64 {
namespace {

constexpr uint32_t kSchemaVersion = 1;
// Room for the report of a platform with a few dozen processors.
constexpr uint64_t kFirstReportBuffer = 64 * 1024;

// None gives a null pointer, which the report writes as a JSON null.
const char* VerdictName(RunVerdict verdict) {
  switch (verdict) {
    case RunVerdict::Success:
      return "success";
    case RunVerdict::Failure:
      return "failure";
    case RunVerdict::Disabled:
      return "disabled";
    case RunVerdict::Launched:
      return "launched";
    case RunVerdict::None:
      break;
  }
  return nullptr;
}

const char* EndingName(RunEnding ending) {
  switch (ending) {
    case RunEnding::Usage:
      return "usage";
    case RunEnding::Selection:
      return "selection";
    case RunEnding::Processors:
      return "processors";
    case RunEnding::Verdict:
      break;
  }
  return "verdict";
}

void WriteVersion(JsonOut& o) {
  // "major.minor.build" from the banner's numbers.
  char text[40];
  // The 40 characters suffice: three 32-bit numbers of at most 10 digits, two dots and the closing
  // zero need 33. Digits come out lowest first and are copied back in reverse, so 120 is gathered
  // as 0, 2, 1. The do loop lets a zero part still print one digit.
  size_t n = 0;
  const uint32_t parts[] = {kVersionMajor, kVersionMinor, kVersionBuild};
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) text[n++] = '.';
    char digits[10];
    int count = 0;
    uint32_t v = parts[i];
    do {
      digits[count++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (count > 0) text[n++] = digits[--count];
  }
  text[n] = 0;
  o.Text("version", text);
}

}  // namespace

uint64_t WriteRunReport(const RunRecords& records, const RunFacts& facts, uint8_t* out,
                        uint64_t capacity) {
  JsonWriter w(out, capacity);
  // Both names write to the same output, so the order of calls is the order of the text. A Key
  // must be followed by exactly one value, and a BeginObject by its EndObject.
  JsonOut o{w};
  w.BeginObject();
  w.Key("schema");
  w.BeginObject();
  o.Text("name", "quorlin64-report");
  o.Num("version", kSchemaVersion);
  w.EndObject();
  w.Key("tool");
  w.BeginObject();
  o.Text("name", "QUORLIN64");
  WriteVersion(o);
  w.Key("build");
  w.BeginObject();
  o.Text("date", facts.Stamp.Date);
  o.Text("time", facts.Stamp.Time);
  o.Text("revision", facts.Stamp.Revision);
  w.EndObject();
  w.EndObject();
  WriteMachineReport(o, records.Machine, records.Unavailable);
  w.Key("arguments");
  w.BeginArray();
  for (uint64_t i = 0; i < facts.ArgumentCount; ++i) w.String(facts.Arguments[i]);
  w.EndArray();
  o.Flag("complete", facts.Complete);
  o.Text("ended", facts.Complete ? "verdict" : EndingName(facts.Ending));
  w.Key("verdict");
  // A run that did not complete gets null here even if a verdict were set; "ended" tells why it
  // stopped.
  if (const char* verdict = facts.Complete ? VerdictName(facts.Verdict) : nullptr; verdict) {
    w.String(verdict);
  } else {
    w.Null();
  }
  // The lists print only on a complete run with QEL not disabled.
  WriteResultsReport(o, records.Results, facts.Complete && !facts.QelDisabled);
  WriteStatusesReport(o, records.Statuses);
  w.Key("sections");
  w.BeginObject();
  // Sections are written after an early end too. The flags passed along tell the section writers
  // which data was really collected.
  WriteProcessorsReport(o, records.Processors, facts.ProcessorsCollected, records.Unavailable);
  WriteChipsetReport(o, records.Chipset, records.Unavailable);
  WriteLaunchRegistersReport(o, records.LaunchRegisters, records.Chipset, records.Processors,
                             facts.RegistersCollected, facts.SenterDone, records.Unavailable);
  WriteHeapReport(o, records.Heap, facts.HeapWalked, records.HeapSection);
  WriteTpmReport(o, records.Tpm, records.TpmModule, facts.TpmCollected, records.Unavailable);
  WriteAcmReport(o, records.Acm, records.FlashAcms, facts.AcmLoaded);
  WriteDmarReport(o, records.Dmar, facts.DmarFound);
  WritePcrReplayReport(o, records.Pcr, records.Tpm,
                       {facts.PcrReplayRan, facts.SinitMeasured, facts.DetailsLayout});
  w.EndObject();
  w.EndObject();
  // A report that does not fit returns 0, not the size it needs. Only the counting pass with a
  // null out gives the size without storing the text.
  return w.Ok() || out == nullptr ? w.Size() : 0;
}

uint32_t VerdictExitStatus(bool complete, RunVerdict verdict) {
  constexpr uint32_t kNoVerdict = 13;
  if (!complete) return kNoVerdict;
  switch (verdict) {
    case RunVerdict::Success:
      return 0;
    case RunVerdict::Failure:
      return 10;
    case RunVerdict::Disabled:
      return 11;
    case RunVerdict::Launched:
      return 12;
    case RunVerdict::None:
      break;
  }
  return kNoVerdict;
}

void DeliverRunReport(Platform& platform, const RunRecords& records, const RunFacts& facts,
                      RunReportSink& sink) {
  if (!sink.WantsJson()) {
    sink.RunEnded(facts, records.Results, nullptr, 0);
    return;
  }
  // One pass into a buffer that holds a usual report; otherwise the report
  // is counted first and written into a buffer of its exact size.
  uint64_t capacity = kFirstReportBuffer;
  auto* buffer = static_cast<uint8_t*>(platform.AllocateBuffer(capacity));
  // Zero stands for both a failed allocation and a report that is too large. A report of 70000
  // bytes fails against the 65536 here; the small buffer is freed, the count returns 70000, and
  // the next pass fills a buffer of just that size.
  uint64_t size = buffer != nullptr ? WriteRunReport(records, facts, buffer, capacity) : 0;
  if (size == 0) {
    // No room for the usual buffer, or a report larger than it.
    if (buffer != nullptr) platform.FreeBuffer(buffer);
    capacity = WriteRunReport(records, facts, nullptr, 0);
    buffer = static_cast<uint8_t*>(platform.AllocateBuffer(capacity));
    size = buffer != nullptr ? WriteRunReport(records, facts, buffer, capacity) : 0;
  }
  if (buffer == nullptr || size == 0) {
    if (buffer != nullptr) platform.FreeBuffer(buffer);
    sink.RunEnded(facts, records.Results, nullptr, 0);
    return;
  }
  // The buffer is freed right after this call, so a sink that keeps the text must copy it before
  // returning.
  sink.RunEnded(facts, records.Results, buffer, size);
  platform.FreeBuffer(buffer);
}

}  // namespace q64
