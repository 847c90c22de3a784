// --html FILE: one run as a self-contained HTML page: the findings first,
// with links to the sections they concern; a memory map of the launch
// ranges; QEL.DIDVID's fields and the launch error code's reading; a
// processor matrix; the ACM modules with their verdicts; the PCR
// replay; each section's fields; and the console report with its colours,
// each section collapsible.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/report/ReportFile.h"
#include "platforms/profile/Transcript.h"

namespace q64::host::html {

// report may be null (a run that left no report): the page then holds the
// console report alone.
std::string RenderRunHtml(const std::vector<sim::ConsoleEvent>& console, const report::Json* report,
                          const std::string& title);

// Passes console output on and keeps it for the page.
class ConsoleTee final : public sim::ConsoleObserver {
 public:
  explicit ConsoleTee(sim::ConsoleObserver& next) : next_(next) {}
  void OnText(const std::u16string& text) override {
    events.push_back({sim::ConsoleEvent::Kind::Text, text, 0});
    next_.OnText(text);
  }
  void OnAttribute(uint32_t attribute) override {
    events.push_back({sim::ConsoleEvent::Kind::Attribute, {}, attribute});
    next_.OnAttribute(attribute);
  }
  std::vector<sim::ConsoleEvent> events;

 private:
  sim::ConsoleObserver& next_;
};

// Writes the page of a run to path whole or not at all; json is the run's
// report text when it has one. False after an error, reported on err.
bool WriteRunHtml(const std::string& path, const std::vector<sim::ConsoleEvent>& console,
                  const std::optional<std::string>& json, const std::string& title, std::ostream& err);

}  // namespace q64::host::html
