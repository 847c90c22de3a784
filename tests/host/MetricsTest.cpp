/*
 * Checks the text that MetricsText makes from a JSON report, and that the manual page and the
 * shell completion cover the option table. The metrics tests build a small report with Report,
 * hand it over with a timestamp and search the result for sample lines with their labels and
 * value. The last test walks OptionTable(), so an option added there is checked without a change
 * here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/Metrics.h"
#include "host/OptionsDocs.h"
#include "host/Options.h"

namespace q64::host {
namespace {

// The envelope of a report, with the parts the metrics read.
std::string Report(const std::string& complete, const std::string& verdict,
                   const std::string& findings, const std::string& acm) {
  // The arguments go in as raw JSON: a verdict string must bring its own quotes, while null goes
  // in bare, and findings is the inside of the array.
  return R"({"tool": {"name": "QUORLIN64", "version": "1.5.10",
             "build": {"date": "Oct  3 2014", "time": "10:04:24", "revision": "v1-2-gabc"}},
             "complete": )" +
         complete + R"(, "verdict": )" + verdict + R"(, "findings": [)" + findings +
         R"(], "sections": {"acm": {"collected": true, "unavailable": [], "data": )" + acm + "}}}";
}

TEST(Metrics, LabelValuesAreEscapedAsTheTextFormatAsks) {
  const std::string text = MetricsText(
      Report("true", R"("failure")",
             R"({"id": "errors.0x1", "list": "error", "section": "tpm",
                 "message": "a \"quoted\" C:\\path\nsecond line"})",
             "null"),
      1798675200);
  // The message is escaped twice over: the JSON escapes are decoded first, then quote, backslash
  // and line end are written again as label escapes. A raw line end here would split the sample in
  // two.
  EXPECT_NE(text.find("quorlin64_finding{id=\"errors.0x1\",list=\"error\",section=\"tpm\","
                      "message=\"a \\\"quoted\\\" C:\\\\path\\nsecond line\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("quorlin64_run_timestamp_seconds 1798675200\n"), std::string::npos);
  EXPECT_NE(text.find("quorlin64_build_info{version=\"1.5.10\",revision=\"v1-2-gabc\","
                      "built=\"10:04:24 Oct  3 2014\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("quorlin64_findings{list=\"error\"} 1\n"), std::string::npos);
  // A list without findings still has its count, at 0.
  EXPECT_NE(text.find("quorlin64_findings{list=\"warning\"} 0\n"), std::string::npos);
  // No ACM: no module family at all.
  EXPECT_EQ(text.find("quorlin64_acm_module_verdict"), std::string::npos);
}

TEST(Metrics, ARunWithoutVerdictSetsNoVerdictSeries) {
  const std::string text = MetricsText(Report("false", "null", "", "null"), 0);
  for (const char* verdict : {"success", "failure", "disabled", "launched"}) {
    EXPECT_NE(text.find(std::string("quorlin64_verdict{verdict=\"") + verdict + "\"} 0\n"),
              std::string::npos)
        << verdict;
  }
  EXPECT_NE(text.find("quorlin64_run_complete 0\n"), std::string::npos);
  // No finding: the family is left out rather than declared empty.
  EXPECT_EQ(text.find("quorlin64_finding{"), std::string::npos);
  // The space after the name keeps this from matching the quorlin64_findings family, which is
  // present.
  EXPECT_EQ(text.find("# TYPE quorlin64_finding "), std::string::npos);
}

TEST(Metrics, EachModuleHasOneSeriesPerVerdict) {
  const std::string text = MetricsText(
      Report("true", R"("success")", "",
             R"({"Source": "flash", "FileName": null, "FlashBiosAcms": [],
                 "Modules": [{"Number": 0, "Verdict": "success"},
                             {"Number": 1, "Verdict": "not verified"}]})"),
      0);
  EXPECT_NE(text.find("quorlin64_acm_module_verdict{module=\"0\",source=\"flash\","
                      "verdict=\"success\"} 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("quorlin64_acm_module_verdict{module=\"1\",source=\"flash\","
                      "verdict=\"success\"} 0\n"),
            std::string::npos);
  EXPECT_NE(text.find("quorlin64_acm_module_verdict{module=\"1\",source=\"flash\","
                      "verdict=\"not verified\"} 1\n"),
            std::string::npos);
}

// The manual and the completion name every option of the table.
TEST(OptionsDocs, ManPageAndCompletionNameEveryOption) {
  const std::string page = ManPage("2026-12-31");
  const std::string completion = BashCompletion();
  // rfind from position 0 can match only at the start, so the page must begin with a roff comment.
  EXPECT_EQ(page.rfind(".\\\" ", 0), 0u);
  EXPECT_NE(page.find(".TH QUORLIN64 1 2026-12-31 \"quorlin64 1.5.10\""), std::string::npos);
  for (const OptionSpec& option : OptionTable()) {
    std::string roff;
    // Roff writes a hyphen as \-, so --json is looked for as \fB\-\-json\fR.
    for (char c : std::string(option.name)) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find("\\fB" + roff + "\\fR"), std::string::npos) << option.name;
    EXPECT_NE(completion.find(std::string(" ") + option.name), std::string::npos) << option.name;
  }
}

}  // namespace
}  // namespace q64::host
