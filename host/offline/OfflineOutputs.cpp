/*
 * Delivers a command's results to the places its options name, and splits console text into a JSON
 * array of lines. An output nobody asked for counts as written, so callers can call the writers
 * unconditionally and treat false as a real failure, already reported on err.
 */
#include "host/offline/OfflineOutputs.h"

#include "host/report/SafeFile.h"

namespace q64::host::offline {

using report::Json;

bool Outputs::WriteJson(const Json& json) const {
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

bool Outputs::WriteHtml(const std::string& text) const {
  if (!options.html) return true;
  std::string error;
  if (!ReplaceFile(*options.html, text.data(), text.size(), error)) {
    err << "quorlin64: " << *options.html << ": cannot write the HTML file: " << error << "\n";
    return false;
  }
  return true;
}

// The text of console events, one entry per line, line ends dropped.
Json ConsoleLines(const std::vector<sim::ConsoleEvent>& events) {
  std::string text = sim::ConsoleTextUtf8(events);
  Json lines = Json::array();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Text after the last line end still counts as a line.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // Steps over the line end: "a\r\n\nb\n" gives "a", "" and "b", with no empty entry for the
    // final line end.
    start = end + 1;
  }
  return lines;
}

}  // namespace q64::host::offline
