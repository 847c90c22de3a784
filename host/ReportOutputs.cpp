/*
 * Keeps the outcome of a run and turns it into the JSON file, the JUnit file and the exit status.
 * The driver calls RunEnded on the sink, which stores the verdict, the check results and the JSON
 * bytes; WriteReportOutputs and VerdictExitStatus read them afterwards and so must come later. The
 * sink's ended flag tells a run without a report from one that has one. The sink holds its options
 * by reference, so they must outlive it.
 */
#include "host/ReportOutputs.h"

#include <cstdio>

#include "host/report/SafeFile.h"
#include "platforms/profile/HostFile.h"
#include "platforms/profile/Transcript.h"
#include "report/Results.h"

namespace q64::host {

// Each input character is looked at once, so the "&" of an added entity is not escaped again.
// Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // XML 1.0 allows no control characters but tab, LF and CR, not
        // even as character references: they are shown as text.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          char hex[8];
          // Byte 0x1B becomes the four characters \x1B, which with the final null fit the buffer.
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

namespace {

// An attribute value keeps its line ends only as character references.
std::string AttributeEscape(const std::string& text) {
  std::string out;
  // Line feeds are replaced after XmlEscape has run; the other way round, the "&" of "&#10;" would
  // itself be escaped. A raw line feed in an attribute would be read back as a blank.
  for (char c : XmlEscape(text)) {
    if (c == '\n') {
      out += "&#10;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string HexBit(uint64_t bit) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(bit));
  return text;
}

// Removes one line feed at most, so a message ending in two keeps the first.
std::string WithoutLastLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

void HostReportSink::RunEnded(const RunFacts& facts, const CheckResults& checkResults,
                              const uint8_t* data, uint64_t size) {
  ended = true;
  complete = facts.Complete;
  verdict = facts.Verdict;
  results = checkResults;
  // The bytes are copied into the sink's own string. With null data json stays empty, which
  // WriteReportOutputs reports as an error if a JSON report was asked for.
  if (data != nullptr) json.emplace(reinterpret_cast<const char*>(data), size);
}

uint32_t HostReportSink::EarlyEndStatus(uint32_t status) {
  // The given status is passed through unless the verdict status was asked for and RunEnded has
  // already been called.
  return options_.exitStatusVerdict && ended ? q64::VerdictExitStatus(complete, verdict) : status;
}

int VerdictExitStatus(const HostReportSink& sink) {
  // The q64:: is needed: inside this namespace the plain name finds the function being defined,
  // which hides the outer one.
  return static_cast<int>(q64::VerdictExitStatus(sink.complete, sink.verdict));
}

std::string JunitReport(const CheckResults& results, bool complete) {
  struct Suite {
    const char* name;
    MessageTable table;
    uint64_t bits;
    const char* type;
  };
  // Each table goes with the result word its row bits are tested against. The suite name is part
  // of a case's id because two tables may use the same bit: "errors.0x8" and "errors2.0x8" stay
  // apart.
  const Suite suites[] = {
      {"warnings", WarningsTable(), results.Warnings, "warning"},
      {"errors", ErrorsTable(), results.Errors, "error"},
      {"errors2", Errors2Table(), results.Errors2, "error"},
  };
  size_t tests = 0;
  size_t failures = 0;
  size_t skipped = 0;
  std::string body;
  for (const Suite& suite : suites) {
    size_t suiteFailures = 0;
    size_t suiteSkipped = 0;
    // The cases are gathered first because the opening tag in front of them carries their counts;
    // body waits for the totals in the same way.
    std::string cases;
    for (size_t i = 0; i < suite.table.Count; ++i) {
      const MessageRow& row = suite.table.Rows[i];
      const std::string id = std::string(suite.name) + "." + HexBit(row.Bit);
      const std::string message = WithoutLastLineEnd(sim::Utf8FromUcs2(row.Message));
      cases +=
          "    <testcase name=\"" + id + "\" classname=\"quorlin64." + suite.name + "\" time=\"0\"";
      // Tested before complete, so a problem found before an early end still counts as a failure.
      // With rows 0x1, 0x2 and 0x4 and bits 0x5, two cases fail; the third passes in a complete
      // run and is skipped otherwise.
      if ((suite.bits & row.Bit) != 0) {
        ++suiteFailures;
        cases += ">\n      <failure message=\"" + AttributeEscape(message) + "\" type=\"" +
                 suite.type + "\">" + XmlEscape(message) + "</failure>\n    </testcase>\n";
      } else if (!complete) {
        // A run that ended before its checks passed none of them.
        ++suiteSkipped;
        cases +=
            ">\n      <skipped message=\"not checked: the run ended before its verdict\"/>\n"
            "    </testcase>\n";
      } else {
        cases += "/>\n";
      }
    }
    tests += suite.table.Count;
    failures += suiteFailures;
    skipped += suiteSkipped;
    body += "  <testsuite name=\"quorlin64." + std::string(suite.name) + "\" tests=\"" +
            std::to_string(suite.table.Count) + "\" failures=\"" + std::to_string(suiteFailures) +
            "\" errors=\"0\" skipped=\"" + std::to_string(suiteSkipped) + "\" time=\"0\">\n" +
            cases + "  </testsuite>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"quorlin64\" tests=\"" +
         std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
         "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"0\">\n" + body +
         "</testsuites>\n";
}

bool WriteReportOutputs(const ReportOptions& options, const HostReportSink& sink, std::ostream& out,
                        std::ostream& err) {
  // Metrics are not written here, but asking for them alone still brings the notice below when
  // there was no run to report.
  if (!options.json && !options.junit && !options.metrics) return true;
  if (!sink.ended) {
    // The image never reached the driver (no shell protocol with the
    // arguments): there is no run to report. Runs that end early (usage
    // text, a bad selection, no MP services or MADT) do report.
    err << "quorlin64: no report written: the run ended before its report\n";
    return true;
  }
  // A failed output only clears ok, so the JUnit file is still tried after the JSON report fails.
  bool ok = true;
  std::string problem;
  if (options.json) {
    if (!sink.json) {
      err << "quorlin64: " << sim::OneLine(*options.json) << ": no memory for the JSON report\n";
      ok = false;
    } else if (options.JsonToStdout()) {
      out << *sink.json;
      out.flush();
    } else if (!ReplaceFile(*options.json, sink.json->data(), sink.json->size(), problem)) {
      // The problem text is printed straight after "the JSON report", so it has to read as the
      // rest of that sentence.
      err << "quorlin64: " << sim::OneLine(*options.json) << ": the JSON report " << problem
          << "\n";
      ok = false;
    }
  }
  if (options.junit) {
    // Built from the stored results and not from the JSON, so it can be written even when the JSON
    // report is lacking.
    const std::string xml = JunitReport(sink.results, sink.complete);
    if (!ReplaceFile(*options.junit, xml.data(), xml.size(), problem)) {
      err << "quorlin64: " << sim::OneLine(*options.junit) << ": the JUnit report " << problem
          << "\n";
      ok = false;
    }
  }
  return ok;
}

}  // namespace q64::host
