/*
 * Turns one run into a single HTML page from two sources, the console events and the JSON report.
 * WriteRunHtml parses the report text, has RenderRunHtml build the whole page in memory and only
 * then hands it to ReplaceFile. Report values are fetched through At and Data, which cope with
 * missing fields, by one function per block of the page. The console events go through
 * ConsoleLines, SplitConsole and RenderLines, which keep the colours and cut the text at its
 * section headers. The blocks share no state but are tied by anchors: findings and contradictions
 * link to the section ids that SectionsHtml writes.
 */
#include "host/html/RunHtml.h"

#include <set>
#include <sstream>

#include "host/report/SafeFile.h"
#include "host/html/HtmlText.h"
#include "host/html/MemoryMap.h"
#include "host/report/ReportFields.h"

namespace q64::host::html {
namespace {

using report::Json;

// A field of an object; null for a field (or an object) that is not there,
// so that a report missing one shows less rather than faults.
const Json& At(const Json& object, const std::string& key) {
  // Static because callers receive a reference: it stays valid after the return, so calls can be
  // nested, and a missing outer object ends in the same null. A value that is found is a reference
  // into the object, which must outlive it.
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string TextOf(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// One console line as pieces of text, each in the attribute it was written in.
struct Piece {
  uint32_t attribute;
  std::string text;
};
using Line = std::vector<Piece>;

// Colour changes may cut a line into several pieces, so headers are recognised on the joined text
// rather than on a single piece.
std::string LineText(const Line& line) {
  std::string text;
  for (const Piece& p : line) text += p.text;
  return text;
}

// Console text split into lines (CR LF, and a lone LF, end a line; a lone CR
// is dropped), each piece keeping its attribute.
std::vector<Line> ConsoleLines(const std::vector<sim::ConsoleEvent>& events) {
  // One empty line stands ready from the start, so lines.back() below is valid before the first
  // character arrives.
  std::vector<Line> lines(1);
  uint32_t attribute = 0x07;
  for (const sim::ConsoleEvent& e : events) {
    if (e.kind == sim::ConsoleEvent::Kind::Attribute) {
      attribute = e.attribute;
      continue;
    }
    if (e.kind != sim::ConsoleEvent::Kind::Text) continue;
    for (char16_t unit : e.text) {
      if (unit == u'\r') continue;
      if (unit == u'\n') {
        lines.emplace_back();
        continue;
      }
      Line& line = lines.back();
      // A piece starts only when there is a character to put in it, so attribute changes with no
      // text between them leave no empty pieces. "ab" in 0x07 followed by "c" in 0x0A gives two
      // pieces on one line.
      if (line.empty() || line.back().attribute != attribute) line.push_back({attribute, ""});
      sim::AppendUtf8(line.back().text, unit);
    }
  }
  // Text that ends in a line feed has opened one more line that nothing was written to; it is
  // dropped. With no text at all the result is empty, so callers must not assume a first line.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// The console's section headers: 44 asterisks, "*  title  *", 44 asterisks.
bool IsHeaderAt(const std::vector<Line>& lines, size_t i, std::string* title) {
  static const std::string kRule(44, '*');
  // The bounds test comes first, since a header needs lines i to i + 2; a rule on one of the last
  // two lines cannot start one.
  if (i + 2 >= lines.size() || LineText(lines[i]) != kRule || LineText(lines[i + 2]) != kRule) return false;
  std::string middle = LineText(lines[i + 1]);
  if (middle.size() < 2 || middle.front() != '*' || middle.back() != '*') return false;
  // Strips spaces and asterisks from both ends together, so "*  ACM File Check  *" gives "ACM File
  // Check". A middle line of nothing else gives npos and an empty title.
  size_t first = middle.find_first_not_of(" *");
  size_t last = middle.find_last_not_of(" *");
  *title = first == std::string::npos ? "" : middle.substr(first, last - first + 1);
  return true;
}

std::string RenderLines(const std::vector<Line>& lines, size_t from, size_t to) {
  std::ostringstream out;
  out << "<pre class=\"console\">";
  for (size_t i = from; i < to; ++i) {
    for (const Piece& p : lines[i]) {
      // Only the low four bits, the foreground colour, choose the class: 0x1F gives c15, and the
      // background bits are dropped.
      out << "<span class=\"c" << (p.attribute & 0x0F) << "\">" << Escape(p.text) << "</span>";
    }
    out << "\n";
  }
  out << "</pre>\n";
  return out.str();
}

struct ConsolePart {
  std::string title;  // empty before the first header
  std::string key;    // the report section it shows, if any
  size_t from, to;
};

std::vector<ConsolePart> SplitConsole(const std::vector<Line>& lines) {
  std::vector<ConsolePart> parts{{"", "", 0, 0}};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string title;
    if (IsHeaderAt(lines, i, &title)) {
      parts.back().to = i;
      parts.push_back({title, report::SectionOfConsoleTitle(title), i, 0});
    }
  }
  parts.back().to = lines.size();
  return parts;
}

std::string ConsoleHtml(const std::vector<sim::ConsoleEvent>& events) {
  std::vector<Line> lines = ConsoleLines(events);
  std::ostringstream out;
  out << "<section id=\"console\">\n<h2>Console report</h2>\n";
  std::vector<ConsolePart> parts = SplitConsole(lines);
  for (size_t n = 0; n < parts.size(); ++n) {
    const ConsolePart& part = parts[n];
    if (part.from == part.to) continue;
    std::string title = part.title.empty() ? "Start of the run" : part.title;
    out << "<details open class=\"console-part\" id=\"console-" << n << "\""
        << (part.key.empty() ? "" : " data-section=\"" + part.key + "\"") << "><summary>" << Escape(title)
        << "</summary>\n"
        << RenderLines(lines, part.from, part.to) << "</details>\n";
  }
  out << "</section>\n";
  return out.str();
}

// Gives a pointer into the report, valid while the report is, or null when the section is missing
// or its data is not an object, so callers can leave a whole block out with one test.
const Json* Data(const Json& report, const std::string& key) {
  const Json& section = At(At(report, "sections"), key);
  if (!section.is_object()) return nullptr;
  auto data = section.find("data");
  return data != section.end() && data->is_object() ? &*data : nullptr;
}

// Strings are shown without JSON's quotes and other values as JSON text, so a missing field reads
// null. The result is already escaped and must not go through Escape again.
std::string Cell(const Json& value) {
  if (value.is_string()) return Escape(value.get<std::string>());
  return Escape(value.dump());
}

std::string FindingsHtml(const Json& report) {
  std::ostringstream out;
  out << "<section id=\"findings\">\n<h2>Findings</h2>\n";
  const Json& findings = At(report, "findings");
  if (findings.empty()) {
    out << "<p class=\"none\">No warnings, errors or information messages.</p>\n";
  } else {
    out << "<ul class=\"findings\">\n";
    for (const Json& f : findings) {
      std::string id = TextOf(At(f, "id"));
      // The section follows from the finding's id. With none, the id is shown without a link;
      // otherwise the link target must keep the form of the ids in SectionsHtml.
      std::string section = report::SectionOfFinding(id);
      out << "<li class=\"" << Escape(TextOf(At(f, "list"))) << "\" data-id=\"" << Escape(id) << "\">";
      if (!section.empty()) {
        out << "<a href=\"#section-" << section << "\">" << Escape(id) << "</a> ";
      } else {
        out << Escape(id) << " ";
      }
      out << Escape(TextOf(At(f, "message"))) << "</li>\n";
    }
    out << "</ul>\n";
  }
  out << "</section>\n";
  return out.str();
}

std::string ProcessorMatrixHtml(const Json& data) {
  const Json& records = At(data, "Records");
  if (!records.is_array() || records.empty()) return "<p>No processor records.</p>\n";
  std::vector<report::FlatFields> rows(records.size());
  std::vector<std::string> columns;
  std::set<std::string> seen;
  for (size_t i = 0; i < records.size(); ++i) {
    report::FlattenFields("", records[i], rows[i]);
    for (const auto& field : rows[i].fields) {
      // insert tells whether the path is new, so each column appears once, in the order first met.
      // A field that only a later record has gets its column after those of the earlier records.
      if (seen.insert(field.first).second) columns.push_back(field.first);
    }
  }
  // Stays at the first record when IlpIndex is missing or matches none. IlpIndex is compared with
  // each record's Number, not with its place in the array: an IlpIndex of 4 picks row 2 if that
  // row's Number is 4.
  size_t ilp = 0;
  const Json& ilpField = At(data, "IlpIndex");
  int64_t ilpIndex = ilpField.is_number_integer() ? ilpField.get<int64_t>() : -1;
  for (size_t i = 0; i < records.size(); ++i) {
    if (At(records[i], "Number").is_number_integer() && At(records[i], "Number").get<int64_t>() == ilpIndex) ilp = i;
  }
  std::ostringstream out;
  // The row every other is compared with stands out, and says why.
  out << "<div class=\"wide\"><table class=\"processor-matrix\">\n<thead><tr><th></th>";
  for (const std::string& c : columns) out << "<th>" << Escape(c) << "</th>";
  out << "</tr></thead>\n<tbody>\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    out << (i == ilp ? "<tr class=\"ilp\" title=\"ILP\" style=\"font-weight:bold;outline:2px solid #36c\">"
                       "<th scope=\"row\" style=\"color:#36c;white-space:nowrap\">&#9654; ILP</th>"
                     : "<tr><th scope=\"row\"></th>");
    for (const std::string& c : columns) {
      const Json* value = rows[i].Find(c);
      const Json* ilpValue = rows[ilp].Find(c);
      // These two tell the processors apart and are expected to differ, so marking them would bury
      // the differences that matter.
      bool identity = c == "Number" || c == "ApicId";
      // The null tests stand before the dereferences, so values are compared only when both rows
      // hold the field.
      bool differs = !identity && i != ilp && (value == nullptr || ilpValue == nullptr || *value != *ilpValue);
      out << "<td" << (differs ? " class=\"differs\"" : "") << ">" << (value == nullptr ? "" : Cell(*value))
          << "</td>";
    }
    out << "</tr>\n";
  }
  out << "</tbody>\n</table></div>\n";
  return out.str();
}

std::string AcmModulesHtml(const Json& data) {
  std::ostringstream out;
  out << "<table class=\"acm-modules\">\n<thead><tr><th>Module</th><th>From</th><th>Bytes</th><th>Verdict</th>"
         "<th>Findings</th></tr></thead>\n<tbody>\n";
  for (const Json& m : At(data, "Modules")) {
    std::string verdict = TextOf(At(m, "Verdict"));
    std::string from = At(m, "FlashAddress").is_string() ? "flash at " + TextOf(At(m, "FlashAddress"))
                                                     : At(data, "FileName").is_string() ? TextOf(At(data, "FileName")) : "";
    // Only two verdicts have a class of their own; others, such as "not verified" or an empty one,
    // are styled as unverified while the cell still shows their own text.
    out << "<tr class=\"acm-module " << (verdict == "success" ? "success" : verdict == "failure" ? "failure" : "unverified")
        << "\"><td>" << Cell(At(m, "Number")) << "</td><td>" << Escape(from) << "</td><td>" << Cell(At(m, "ImageSize"))
        << "</td><td class=\"verdict\">" << Escape(verdict) << "</td><td>";
    for (const Json& f : At(m, "Findings")) out << "<div>" << Cell(At(f, "message")) << "</div>";
    out << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
  return out.str();
}

std::string PcrReplayHtml(const Json& data) {
  std::ostringstream out;
  out << "<p>Layout: " << Cell(At(data, "Layout")) << "</p>\n";
  out << "<table class=\"pcr-replay\">\n<thead><tr><th>PCR</th><th>Replayed</th><th>Expected</th><th>Read</th>"
         "<th>Match</th></tr></thead>\n<tbody>\n";
  for (const char* pcr : {"Pcr17", "Pcr18"}) {
    const Json& p = At(data, pcr);
    if (!p.is_object()) continue;
    // Two missing values are both null and would compare equal, so a match also needs Expected to
    // be a string.
    bool match = At(p, "Expected").is_string() && At(p, "Expected") == At(p, "Read");
    out << "<tr data-pcr=\"" << pcr << "\" class=\"" << (match ? "match" : "mismatch") << "\"><td>" << pcr
        << "</td><td>" << Cell(At(p, "Replayed")) << "</td><td>" << Cell(At(p, "Expected")) << "</td><td>" << Cell(At(p, "Read"))
        << "</td><td class=\"verdict\">" << (match ? "yes" : "no") << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
  return out.str();
}

// QEL.DIDVID whole with its fields named (the console shows bits 31:0), and
// QEL.ERRORCODE with the register section's decoding and what the code says
// beyond it (the processor's own error code, the minor code's bits 27:25).
std::string LaunchIdentityHtml(const Json& data) {
  std::ostringstream out;
  out << "<table class=\"launch-identity\">\n<tbody>\n";
  auto row = [&](const char* field, const std::string& name, const Json& value) {
    out << "<tr data-field=\"" << field << "\"><td>" << Escape(name) << "</td><td>" << Cell(value)
        << "</td></tr>\n";
  };
  const Json& fields = At(data, "DidVidFields");
  row("DidVid", "QEL.DIDVID", At(data, "DidVid"));
  row("VendorId", "Vendor ID (bits 15:0)", At(fields, "VendorId"));
  row("DeviceId", "Device ID (bits 31:16)", At(fields, "DeviceId"));
  row("RevisionId", "Revision ID (bits 47:32)", At(fields, "RevisionId"));
  row("ExtendedId", "Extended ID (bits 63:48)", At(fields, "ExtendedId"));
  row("ErrorCode", "QEL.ERRORCODE", At(data, "ErrorCode"));
  for (const char* key : {"ErrorCodeText", "ErrorCodeNotes"}) {
    const Json& lines = At(data, key);
    // Either list may be missing, and its rows are then left out.
    if (!lines.is_array()) continue;
    for (const Json& line : lines) {
      out << "<tr class=\"" << (std::string(key) == "ErrorCodeText" ? "decoded" : "note")
          << "\"><td></td><td>" << Cell(line) << "</td></tr>\n";
    }
  }
  out << "</tbody>\n</table>\n";
  return out.str();
}

// The facts of the registers that only the report shows: bit 31 of the two
// version registers, named by its position (what it means is not settled),
// and the second error-status register.
std::string RegisterFactsHtml(const Json& data) {
  // A value that is not a boolean, a missing field included, is a third outcome beside 1 and 0, so
  // it is not mistaken for a clear bit.
  auto bit = [](const Json& value) -> std::string {
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    return "register not implemented";
  };
  std::ostringstream out;
  out << "<table class=\"register-facts\">\n<tbody>\n";
  out << "<tr data-field=\"VerFsbifBit31\"><td>QEL.VER.FSBIF bit 31</td><td>" << Escape(bit(At(data, "VerFsbifBit31")))
      << "</td></tr>\n";
  out << "<tr data-field=\"VerEmifBit31\"><td>QEL.VER.EMIF bit 31</td><td>" << Escape(bit(At(data, "VerEmifBit31")))
      << "</td></tr>\n";
  const Json& status2 = At(data, "ErrorStatus2");
  out << "<tr data-field=\"ErrorStatus2\"><td>Second error-status register (offset 0x8F0)</td><td>"
      << (status2.is_string() ? Escape(TextOf(status2)) : std::string("not read")) << "</td></tr>\n";
  out << "</tbody>\n</table>\n";
  return out.str();
}

// What the registers say that the processors contradict, under the verdict
// it puts in doubt.
std::string ContradictionsHtml(const Json& report) {
  const Json* data = Data(report, "launch_registers");
  if (data == nullptr || !At(*data, "Contradictions").is_array()) return "";
  std::ostringstream out;
  for (const Json& c : At(*data, "Contradictions")) {
    out << "<p class=\"contradiction\" data-id=\"" << Escape(TextOf(At(c, "id")))
        << "\">Contradiction: " << Escape(TextOf(At(c, "text")))
        << " (<a href=\"#section-launch_registers\">launch registers</a>)</p>\n";
  }
  return out.str();
}

std::string FieldsHtml(const std::string& key, const Json& data) {
  report::FlatFields flat;
  report::FlattenFields("", data, flat);
  // FlattenFields has turned the nested data into pairs of path and value; with no pairs the block
  // is left out rather than shown as an empty table.
  if (flat.fields.empty()) return "";
  std::ostringstream out;
  out << "<details class=\"fields\"><summary>All fields</summary>\n<table class=\"fields\" data-section=\"" << key
      << "\">\n<tbody>\n";
  for (const auto& [path, value] : flat.fields) {
    out << "<tr><td>" << Escape(path) << "</td><td>" << Cell(value) << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n</details>\n";
  return out.str();
}

std::string SectionsHtml(const Json& report) {
  std::ostringstream out;
  out << "<section id=\"sections\">\n<h2>Sections</h2>\n";
  // Goes by the keys of SectionKeys, not by what the report holds, so a section missing from the
  // report still gets its heading and the anchor that links point to.
  for (const std::string& key : report::SectionKeys()) {
    const Json& section = At(At(report, "sections"), key);
    bool collected = At(section, "collected").is_boolean() && At(section, "collected").get<bool>();
    out << "<details open class=\"section\" id=\"section-" << key << "\"><summary>"
        << Escape(report::SectionTitle(key)) << (collected ? "" : " (not collected)") << "</summary>\n";
    if (section.is_object() && At(section, "unavailable").is_array()) {
      for (const Json& u : At(section, "unavailable")) {
        out << "<p class=\"unavailable\">Not available on this platform: " << Cell(At(u, "text")) << "</p>\n";
      }
    }
    const Json* data = Data(report, key);
    if (key == "launch_registers" || key == "chipset") {
      // The map needs both sections; it stands with the registers.
      if (key == "launch_registers") {
        out << "<h3 id=\"memory-map\">Memory map</h3>\n" << MemoryMapHtml(report);
      }
    }
    if (data != nullptr) {
      if (key == "processors") {
        out << "<h3 id=\"processor-matrix\">Processor matrix</h3>\n" << ProcessorMatrixHtml(*data);
      } else if (key == "acm") {
        out << "<h3 id=\"acm-modules\">Modules</h3>\n" << AcmModulesHtml(*data);
      } else if (key == "launch_registers") {
        out << "<h3 id=\"launch-identity\">Identity and error code</h3>\n" << LaunchIdentityHtml(*data);
        out << "<h3 id=\"register-facts\">Report-only facts</h3>\n" << RegisterFactsHtml(*data);
      } else if (key == "pcr_replay") {
        out << "<h3 id=\"pcr-replay\">Expected and read values</h3>\n" << PcrReplayHtml(*data);
      }
      // Follows the special views, so a section that has one still lists its fields in full, those
      // the view leaves out included.
      out << FieldsHtml(key, *data);
    }
    out << "</details>\n";
  }
  out << "</section>\n";
  return out.str();
}

// The machine's identity, as its SMBIOS System Information names it.
std::string MachineHtml(const Json& report) {
  // The machine's object lies at the top of the report, outside sections, so Data cannot fetch it.
  const Json& data = At(At(report, "machine"), "data");
  if (!data.is_object()) return "";
  std::vector<std::string> parts;
  std::string product;
  for (const char* key : {"Manufacturer", "ProductName", "Version"}) {
    if (!At(data, key).is_string()) continue;
    // The space goes in only before a part that follows another, so a missing field leaves no
    // stray blank.
    if (!product.empty()) product += " ";
    product += TextOf(At(data, key));
  }
  if (!product.empty()) parts.push_back(product);
  if (At(data, "SerialNumber").is_string()) parts.push_back("serial number " + TextOf(At(data, "SerialNumber")));
  if (At(data, "Uuid").is_string()) parts.push_back("UUID " + TextOf(At(data, "Uuid")));
  if (parts.empty()) return "";
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
  return "<p id=\"machine\">Machine: " + Escape(text) + "</p>\n";
}

}  // namespace

std::string RenderRunHtml(const std::vector<sim::ConsoleEvent>& console, const Json* report,
                          const std::string& title) {
  std::ostringstream out;
  out << DocumentStart(title);
  out << "<h1>" << Escape(title) << "</h1>\n";
  if (report != nullptr) {
    // The verdict serves both as class name and as text; a report without one is shown as
    // incomplete.
    std::string verdict = At(*report, "verdict").is_string() ? TextOf(At(*report, "verdict")) : "incomplete";
    out << "<p id=\"verdict\" class=\"verdict " << Escape(verdict) << "\">Verdict: " << Escape(verdict) << "</p>\n";
    out << ContradictionsHtml(*report);
    out << MachineHtml(*report);
    out << FindingsHtml(*report);
    out << SectionsHtml(*report);
  }
  out << ConsoleHtml(console);
  out << DocumentEnd();
  return out.str();
}

bool WriteRunHtml(const std::string& path, const std::vector<sim::ConsoleEvent>& console,
                  const std::optional<std::string>& json, const std::string& title, std::ostream& err) {
  std::optional<report::LoadedReport> loaded;
  if (json) {
    // A report that cannot be parsed ends the call before ReplaceFile, so no page is written for
    // it.
    loaded = report::ParseReportText(path, *json);
    if (!loaded->Ok()) {
      // The program's own report: a fault here is the program's.
      err << "quorlin64: the run's report cannot be shown: " << loaded->error << "\n";
      return false;
    }
  }
  std::string error;
  // The page is built from a pointer into loaded, which lives to the end of the function, or from
  // null when the run left no report.
  const std::string page = RenderRunHtml(console, loaded ? &loaded->doc : nullptr, title);
  if (!ReplaceFile(path, page.data(), page.size(), error)) {
    err << "quorlin64: " << path << ": cannot write the HTML file: " << error << "\n";
    return false;
  }
  return true;
}

}  // namespace q64::host::html
