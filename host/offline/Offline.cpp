/*
 * Runs the one command the options name and turns its outcome into an exit status. RunOffline
 * packs the options, streams and console callback into Outputs, installs the capture replayer, and
 * hands over to the runner for the command. A runner first parses or loads its input and stops
 * with a message if that fails, then sends its result through Outputs as text, JSON or HTML. An
 * input that cannot be used and a file that cannot be written both end in kExitHostError, while an
 * ACM file that fails its check or a diff with new findings ends in kExitFindings.
 */
#include "host/offline/Offline.h"

#include <iostream>

#include "host/fleet/Diff.h"
#include "host/fleet/Summary.h"
#include "host/offline/AcmFileCommand.h"
#include "host/offline/ErrorCodeCommand.h"
#include "host/SafeFile.h"
#include "host/offline/CaptureReplay.h"
#include "host/report/ReportFile.h"

namespace q64::host::offline {
namespace {

using report::Json;

// Also the status when a runner throws or when no command was chosen, because RunOffline falls
// through to it in both cases.
constexpr int kExitHostError = 2;

// Holds references only, so it must not outlive the RunOffline call whose arguments it wraps.
struct Outputs {
  const OfflineOptions& options;
  std::ostream& out;
  std::ostream& err;
  const ShowConsole& show;

  // --json -: the JSON alone goes to standard output.
  bool TextWanted() const { return !options.json || *options.json != "-"; }

  // Returns true when no JSON was asked for, so runners can call it without testing the option
  // first. dump throws on text that is not valid UTF-8, and RunOffline turns that into a message
  // and the error status.
  bool WriteJson(const Json& json) const {
    if (!options.json) return true;
    std::string text = json.dump(2) + "\n";
    if (*options.json == "-") {
      out << text;
      return true;
    }
    std::string error;
    if (!ReplaceFile(*options.json, text.data(), text.size(), error)) {
      err << "quorlin64: " << *options.json << ": cannot write the JSON file: " << error << "\n";
      return false;
    }
    return true;
  }

  bool WriteHtml(const std::string& text) const {
    if (!options.html) return true;
    std::string error;
    if (!ReplaceFile(*options.html, text.data(), text.size(), error)) {
      err << "quorlin64: " << *options.html << ": cannot write the HTML file: " << error << "\n";
      return false;
    }
    return true;
  }
};

// The text of console events, one entry per line, line ends dropped.
Json ConsoleLines(const std::vector<sim::ConsoleEvent>& events) {
  std::string text = sim::ConsoleTextUtf8(events);
  Json lines = Json::array();
  size_t start = 0;
  // The text "a\r\n\nb" gives "a", "" and "b": blank lines are kept, but a final line end adds no
  // empty entry because start then equals the size and the loop stops.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Both numbers are parsed before anything is shown, so a bad --mch-family leaves no half result on
// the console.
int RunDecodeError(const Outputs& o) {
  uint64_t value = 0;
  if (!ParseErrorCodeValue(o.options.value, &value)) {
    o.err << "quorlin64: --decode-error takes a number, decimal or 0x and hex digits, of up to "
             "64 bits, not '"
          << o.options.value << "'\n";
    return kExitHostError;
  }
  // Stays empty without --mch-family, which the decoders receive as such and the JSON records as
  // null.
  std::optional<uint64_t> family;
  if (o.options.mchFamily) {
    uint64_t number = 0;
    if (!ParseMchFamily(*o.options.mchFamily, &number)) {
      o.err << "quorlin64: --mch-family must be 0 to 7, or 777 for an unidentified MCH, not '"
            << *o.options.mchFamily << "'\n";
      return kExitHostError;
    }
    family = number;
  }
  if (o.TextWanted()) o.show(DecodeErrorCodeText(value, family));
  if (!o.options.json) return 0;
  Json decodings = Json::array();
  for (const ErrorCodeDecoding& d : DecodeErrorCodeFields(value, family)) {
    Json fields = Json::array();
    for (const ErrorCodeField& f : d.fields) {
      fields.push_back(Json{{"Bits", f.bits}, {"Name", f.name}, {"Value", f.value}});
    }
    // The text is made with the decoding's own family, not the one from the command line, so each
    // entry carries only the console lines of its own decoder.
    decodings.push_back(Json{{"Decoder", d.decoder},
                             {"Families", d.families},
                             {"Fields", fields},
                             {"ErrorCodeText", ConsoleLines(DecoderText(value, d.family))}});
  }
  Json json{{"ErrorCode", HexText(value)}, {"MchFamily", family ? Json(*family) : Json()},
            {"Decodings", decodings}};
  return o.WriteJson(json) ? 0 : kExitHostError;
}

// A failed check is still a result: the text and the JSON are produced in full and only the exit
// status tells the difference. A JSON file that cannot be written takes precedence, giving 2
// rather than 9.
int RunAcmFile(const Outputs& o) {
  std::optional<uint32_t> signature;
  if (o.options.signature) {
    uint32_t number = 0;
    if (!ParseProcessorSignature(*o.options.signature, &number)) {
      o.err << "quorlin64: --signature takes a number, decimal or 0x and hex digits, of up to "
               "32 bits, not '"
            << *o.options.signature << "'\n";
      return kExitHostError;
    }
    signature = number;
  }
  AcmFileReport info = ExamineAcmFile(o.options.value, signature);
  if (!info.error.empty()) {
    o.err << "quorlin64: " << info.error << "\n";
    return kExitHostError;
  }
  if (o.TextWanted()) o.show(info.events);
  const AcmFileCheck& c = info.check;
  // Null means "does not apply" here and differs from false: ProcessorIdList is null when the
  // module has no such list, and false when the list is there but fails. Module is tested for
  // empty text first because Json::parse throws on an empty string.
  Json json{{"File", o.options.value},
            {"Signature", signature ? Json(HexText(*signature)) : Json()},
            {"FileBytes", c.fileBytes},
            {"DeclaredBytes", c.declaredBytes},
            {"PaddingBytes", c.paddingBytes},
            {"Check",
             Json{{"ModuleType", c.moduleTypeOk},
                  {"UuidPresent", c.uuidPresent},
                  {"Extent", c.extentOk},
                  {"ChipsetIdList", c.chipsetListOk},
                  {"ProcessorIdList", c.processorListPresent ? Json(c.processorListOk) : Json()},
                  {"Passed", c.Passed()}}},
            {"Module", info.moduleJson.empty() ? Json() : Json::parse(info.moduleJson)},
            {"Text", ConsoleLines(info.events)}};
  if (!o.WriteJson(json)) return kExitHostError;
  return c.Passed() ? 0 : kExitFindings;
}

// The files are written before the table is printed, so a failed write ends the command with
// nothing of the table on standard output. A row that carries an error does not change the status,
// which is 0 once there is at least one row.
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
      rows.push_back(Json{{"machine", row.machine}, {"file", row.input}, {"platform", row.platform},
                          {"verdict", row.verdict}, {"findings", row.findings},
                          {"error", row.error.empty() ? Json() : Json(row.error)}});
    }
    Json columns = Json::array();
    for (const fleet::FindingColumn& c : summary.columns) {
      columns.push_back(Json{{"id", c.id}, {"list", c.list}, {"message", c.message}});
    }
    if (!o.WriteJson(Json{{"findings", columns}, {"rows", rows}})) return kExitHostError;
  }
  // With --json - the table is left out even if --csv was given, since standard output must then
  // hold the JSON alone.
  if (o.TextWanted()) {
    o.out << (o.options.format == TableFormat::Csv ? fleet::SummaryCsv(summary)
                                                    : fleet::SummaryText(summary));
  }
  return 0;
}

// Relies on inputs holding exactly two names, which TakeOfflineOption ensures when it accepts
// --diff; there is no check of the size here.
int RunDiff(const Outputs& o) {
  report::LoadedReport a = report::LoadReportFile(o.options.inputs[0]);
  report::LoadedReport b = report::LoadReportFile(o.options.inputs[1]);
  bool readable = true;
  // Looks at both reports before giving up, so two unreadable files are both named in one run.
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
  // Only findings that are new in the second report raise the status. A diff with nothing but
  // changed fields or vanished findings returns 0.
  return diff.appeared.empty() ? 0 : kExitFindings;
}

}  // namespace

int RunOffline(const OfflineOptions& options, std::ostream& out, std::ostream& err,
               const ShowConsole& show) {
  Outputs outputs{options, out, err, show};
  // Must come before any runner starts: until it is set, LoadReportFile refuses captures, and
  // --summarize and --diff both accept them.
  report::SetCaptureReplayer(&ReplayCapture);
  try {
    switch (options.command) {
      case Command::DecodeError:
        return RunDecodeError(outputs);
      case Command::AcmFile:
        return RunAcmFile(outputs);
      case Command::Summarize:
        return RunSummarize(outputs);
      case Command::Diff:
        return RunDiff(outputs);
      case Command::None:
        break;
    }
  } catch (const std::exception& e) {
    // Reports are outside input: one this program cannot take apart is an
    // error to report, not an abort.
    err << "quorlin64: " << e.what() << "\n";
  }
  return kExitHostError;
}

}  // namespace q64::host::offline
