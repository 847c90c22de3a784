/*
 * Turns a list of files and folders into one table of rows and finding columns, then prints it as
 * text, CSV or HTML. ExpandInputs makes the file list, Summarize reads the files on several
 * threads, and the three printers only read the finished Summary. While the threads run, each
 * worker writes the rows it has claimed and a column map of its own, so no lock is held. The maps
 * are merged and the columns sorted after the last thread has been joined.
 */
#include "host/fleet/Summary.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "host/html/HtmlText.h"
#include "host/report/ReportFile.h"

namespace q64::host::fleet {
namespace {

namespace fs = std::filesystem;
using report::Json;
using report::LoadedReport;

// The comparison is case-sensitive: a file "R.JSON" in a folder is passed over. Files named
// directly as inputs do not come through here.
bool IsReportOrCapture(const fs::path& path) {
  std::string ext = path.extension().string();
  return ext == ".json" || ext == ".yaml" || ext == ".yml";
}

// Fields that are missing or not strings are skipped, so a report with only MchDid and
// CpuSignature yields the "MCH " and "CPU " parts with one blank between them.
std::string PlatformOf(const Json& doc) {
  const Json& sections = doc["sections"];
  auto chipset = sections.find("chipset");
  if (chipset == sections.end() || !chipset->is_object()) return "";
  auto data = chipset->find("data");
  if (data == chipset->end() || !data->is_object()) return "";
  std::string text;
  for (const char* key : {"MchDid", "PchDid", "CpuSignature"}) {
    auto field = data->find(key);
    if (field == data->end() || !field->is_string()) continue;
    // Built once and then only read, which the worker threads may do at the same time. Its keys
    // must cover the loop's list, since at() throws for a key it lacks.
    static const std::map<std::string, std::string> kLabels = {
        {"MchDid", "MCH "}, {"PchDid", "PCH "}, {"CpuSignature", "CPU "}};
    if (!text.empty()) text += " ";
    text += kLabels.at(key) + field->get<std::string>();
  }
  return text;
}

// True when a column's text from another report replaces the one kept.
bool TextBefore(const FindingColumn& a, const FindingColumn& b) {
  // The swapped arguments make the newer version win: a replaces b when b's version comes before
  // a's.
  if (a.toolVersion != b.toolVersion) return report::VersionBefore(b.toolVersion, a.toolVersion);
  // Reached only for equal version strings. The smaller message wins, then the smaller list, so
  // two columns that differ in either have the same winner whichever was read first.
  if (a.message != b.message) return a.message < b.message;
  return a.list < b.list;
}

// emplace leaves an existing entry alone, so the stored text changes only when the new one wins by
// TextBefore. The same rule serves for one report's findings and for merging the workers' maps.
void Keep(std::map<std::string, FindingColumn>& seen, const FindingColumn& column) {
  auto [it, added] = seen.emplace(column.id, column);
  if (!added && TextBefore(column, it->second)) it->second = column;
}

// The map passed as seen must belong to the calling worker alone, because it is changed without a
// lock. Exceptions are left to Summarize, which turns them into a row.
SummaryRow ReadRow(const std::string& file, std::map<std::string, FindingColumn>& seen) {
  SummaryRow row;
  row.input = file;
  // Only what the row shows is kept of the report, not the whole tree.
  LoadedReport report = report::LoadReportFile(file, report::ReportParts::Row);
  // Set before the check below, so that the row of a failed input has its machine name too.
  row.machine = report::MachineName(report);
  if (!report.Ok()) {
    row.verdict = "unreadable";
    row.error = report.error;
    return row;
  }
  row.verdict = report::VerdictOf(report.doc);
  row.platform = PlatformOf(report.doc);
  row.modules = report::ModuleVerdictsOf(report.doc);
  std::string version = report::ToolVersion(report.doc);
  for (const report::ReportFinding& f : report::FindingsOf(report.doc)) {
    // The row keeps ids only; list and message go to the worker's map, where one copy per id is
    // enough for all its reports.
    row.findings.push_back(f.id);
    Keep(seen, FindingColumn{f.id, f.list, f.message, version});
  }
  return row;
}

// RFC 4180 quoting; a cell that a spreadsheet would take for a formula
// (machine names and messages come from the reports) starts with ' instead.
std::string CsvCell(const std::string& text) {
  // The apostrophe is added before the quoting, so it ends up inside the quotes: =A1,B becomes
  // "'=A1,B".
  std::string cell = text;
  if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' ||
                        cell[0] == '\t' || cell[0] == '\r')) {
    cell = "'" + cell;
  }
  // Only a comma, a quote or a line end calls for quoting. Inner quotes are doubled: a"b becomes
  // "a""b".
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

bool Has(const SummaryRow& row, const std::string& id) {
  return std::find(row.findings.begin(), row.findings.end(), id) != row.findings.end();
}

// A message as one line of the legend: line ends and tabs become blanks,
// every other control byte an escape.
std::string OneLine(const std::string& text) {
  // Each character is replaced singly, so a CR LF pair gives two blanks. This comes first, so that
  // Printable no longer meets these three characters.
  std::string line = text;
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return report::Printable(line);
}

// Decides whether the text and HTML tables get a Modules column. The CSV has that column in every
// case.
bool AnyModules(const Summary& summary) {
  for (const SummaryRow& row : summary.rows) {
    if (!row.modules.empty()) return true;
  }
  return false;
}

}  // namespace

// The order of the inputs is kept; sorting and the dropping of captures apply within one folder.
// An input given twice is listed twice.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const std::string& input : inputs) {
    std::error_code ec;
    // With an error code this call does not throw. A path that does not exist counts as no folder
    // and stays in the list, so that reading it produces the row with the error.
    if (!fs::is_directory(input, ec)) {
      files.push_back(input);
      continue;
    }
    std::vector<std::string> found;
    // The iterator is both created and advanced through ec, so an error ends the loop instead of
    // throwing and is looked at below.
    for (fs::recursive_directory_iterator it(input, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && IsReportOrCapture(it->path())) found.push_back(it->path().string());
    }
    // A walk that broke off gives up the files it had found: the folder itself is listed instead
    // of a part of its contents.
    if (ec) {
      files.push_back(input);  // its row says why it cannot be read
      continue;
    }
    // Directory iteration has no defined order; sorting gives the same list on each run.
    std::sort(found.begin(), found.end());
    // The UEFI program's -o:FOLDER saves each run as a report and its
    // capture under one name: the run is summarized once, from its report.
    std::set<std::string> reports;
    // The set holds report paths without their extension, folder included: runs/r.json is stored
    // as runs/r, which drops runs/r.yaml but not other/r.yaml.
    for (const std::string& file : found) {
      fs::path path(file);
      if (path.extension() == ".json") reports.insert(path.replace_extension().string());
    }
    for (const std::string& file : found) {
      fs::path path(file);
      if (path.extension() != ".json" && reports.count(fs::path(file).replace_extension().string()) != 0) {
        continue;
      }
      files.push_back(file);
    }
  }
  return files;
}

Summary Summarize(const std::vector<std::string>& files, unsigned jobs) {
  Summary summary;
  // Sized before a thread starts: workers write to separate elements, and the vector must not move
  // its storage meanwhile. Row i belongs to files[i] whichever worker reads it.
  summary.rows.resize(files.size());
  // hardware_concurrency may return 0 when the number is not known, hence the lower bound of 1.
  unsigned workers = jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
  // Eight jobs for three files give three workers; an empty list still gives one, which finds
  // nothing to do.
  workers = static_cast<unsigned>(std::min<size_t>(workers, std::max<size_t>(files.size(), 1)));
  std::vector<std::map<std::string, FindingColumn>> seen(workers);
  std::atomic<size_t> next{0};
  auto work = [&](unsigned w) {
    // fetch_add hands each index to exactly one worker, so a slow file holds up only the worker
    // that took it. The claimed value itself is tested, as each worker runs once past the end.
    for (size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
      // One input that cannot be read never ends the summary, whatever
      // went wrong with it.
      try {
        summary.rows[i] = ReadRow(files[i], seen[w]);
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the whole program, so it becomes a
        // row here, with the file name standing in for the machine.
        SummaryRow failed;
        failed.input = failed.machine = files[i];
        failed.verdict = "unreadable";
        failed.error = files[i] + ": " + report::Printable(e.what());
        summary.rows[i] = failed;
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work, w);
  // The calling thread is worker 0, so one job starts no extra thread.
  work(0);
  // Rows and maps may be read only after these joins.
  for (std::thread& t : threads) t.join();
  // Several reports of one machine (before and after a firmware update, say)
  // stay apart by their files.
  std::map<std::string, size_t> named;
  // All rows are counted before any name is changed. Two rows "SRV1" from files with the stems a
  // and b become "SRV1 (a)" and "SRV1 (b)"; a name that equals its stem is left as it is.
  for (const SummaryRow& row : summary.rows) ++named[row.machine];
  for (SummaryRow& row : summary.rows) {
    std::string stem = report::FileStem(row.input);
    if (named[row.machine] > 1 && row.machine != stem) row.machine += " (" + stem + ")";
  }

  std::map<std::string, FindingColumn> columns;
  for (auto& part : seen) {
    for (auto& [id, column] : part) Keep(columns, column);
  }
  for (auto& [id, column] : columns) summary.columns.push_back(column);
  // The map is ordered by plain id text, so the print order has to be made by this sort.
  std::sort(summary.columns.begin(), summary.columns.end(),
            [](const FindingColumn& a, const FindingColumn& b) { return report::FindingBefore(a.id, b.id); });
  return summary;
}

std::string ModulesCell(const SummaryRow& row) {
  std::string cell;
  for (const report::ModuleVerdict& m : row.modules) cell += (cell.empty() ? "" : ", ") + m.verdict;
  return cell;
}

std::string SummaryText(const Summary& summary) {
  using report::Printable;
  // Every text from a report is shown escaped: a serial number cannot
  // move the cursor or start a row of its own.
  bool modules = AnyModules(summary);
  std::vector<std::string> head = {"Machine", "Platform", "Verdict"};
  if (modules) head.push_back("Modules");
  // Only these leading columns are measured by their cells. A finding column holds an X at most
  // and takes its width from its head.
  size_t fixed = head.size();
  for (const FindingColumn& c : summary.columns) head.push_back(Printable(c.id));
  std::vector<std::vector<std::string>> lines;
  for (const SummaryRow& row : summary.rows) {
    std::vector<std::string> cells = {Printable(row.machine), Printable(row.platform), Printable(row.verdict)};
    if (modules) cells.push_back(Printable(ModulesCell(row)));
    lines.push_back(cells);
  }
  std::vector<size_t> width(head.size());
  for (size_t i = 0; i < head.size(); ++i) width[i] = head[i].size();
  for (const std::vector<std::string>& cells : lines) {
    for (size_t i = 0; i < fixed; ++i) width[i] = std::max(width[i], cells[i].size());
  }
  std::ostringstream out;
  auto cell = [&](size_t i, const std::string& text, bool last) {
    out << text;
    // A 7-character text in a column 10 wide is followed by 3 + 2 blanks. The min keeps the
    // unsigned subtraction from wrapping when a text is longer than its column.
    if (!last) out << std::string(width[i] - std::min(width[i], text.size()) + 2, ' ');
  };
  for (size_t i = 0; i < head.size(); ++i) cell(i, head[i], i + 1 == head.size());
  out << "\n";
  std::map<std::string, size_t> verdicts;
  for (size_t r = 0; r < summary.rows.size(); ++r) {
    const SummaryRow& row = summary.rows[r];
    ++verdicts[row.verdict];
    std::vector<std::string> cells = lines[r];
    for (const FindingColumn& c : summary.columns) cells.push_back(Has(row, c.id) ? "X" : "");
    // The error has no head and no entry in width. That works because it is the last cell, for
    // which cell() does not look up a width.
    if (!row.error.empty()) cells.push_back(OneLine(row.error));
    // Trailing blanks are left off.
    while (cells.size() > 1 && cells.back().empty()) cells.pop_back();
    for (size_t i = 0; i < cells.size(); ++i) cell(i, cells[i], i + 1 == cells.size());
    out << "\n";
  }
  out << "\n" << summary.rows.size() << (summary.rows.size() == 1 ? " input" : " inputs");
  // Fixes the order of the counts. A verdict outside this list is part of the total but gets no
  // count of its own.
  static const char* const kVerdicts[] = {"success", "failure", "disabled", "launched", "incomplete", "unreadable"};
  for (const char* v : kVerdicts) {
    if (verdicts.count(v) != 0) out << ", " << verdicts[v] << " " << v;
  }
  out << "\n";
  if (!summary.columns.empty()) out << "\n";
  size_t idWidth = 0;
  // Measured on the escaped id, as that is what gets printed; the subtraction below can then not
  // go under zero.
  for (const FindingColumn& c : summary.columns) idWidth = std::max(idWidth, Printable(c.id).size());
  for (const FindingColumn& c : summary.columns) {
    std::string id = Printable(c.id);
    out << id << std::string(idWidth - id.size() + 2, ' ') << OneLine(c.message) << "\n";
  }
  return out.str();
}

// Six fixed columns, then one per finding, with CR LF after each row. Line breaks inside a message
// stay, held by the quotes of CsvCell.
std::string SummaryCsv(const Summary& summary) {
  std::ostringstream out;
  out << "machine,file,platform,verdict,error,modules";
  for (const FindingColumn& c : summary.columns) out << "," << CsvCell(c.id);
  out << "\r\n";
  for (const SummaryRow& row : summary.rows) {
    out << CsvCell(row.machine) << "," << CsvCell(row.input) << "," << CsvCell(row.platform) << ","
        << CsvCell(row.verdict) << "," << CsvCell(row.error) << "," << CsvCell(ModulesCell(row));
    for (const FindingColumn& c : summary.columns) out << "," << (Has(row, c.id) ? "1" : "");
    out << "\r\n";
  }
  return out.str();
}

std::string SummaryHtml(const Summary& summary) {
  using html::Escape;
  std::ostringstream out;
  out << html::DocumentStart("QUORLIN64 fleet summary");
  out << "<h1>Fleet summary</h1>\n";
  std::map<std::string, size_t> verdicts;
  for (const SummaryRow& row : summary.rows) ++verdicts[row.verdict];
  out << "<p id=\"counts\">" << summary.rows.size() << " inputs";
  // The map yields the verdicts in alphabetical order and leaves none out, unlike the fixed list
  // of the text table.
  for (const auto& [verdict, count] : verdicts) out << ", " << count << " " << Escape(verdict);
  out << "</p>\n";
  bool modules = AnyModules(summary);
  out << "<div class=\"wide\"><table id=\"summary\">\n<thead><tr><th>Machine</th><th>Platform</th><th>Verdict</th>";

  for (const FindingColumn& c : summary.columns) {
    // Links to the legend entry written below. Both ids come from Anchor with the same prefix and
    // must be changed together.
    out << "<th class=\"finding\" title=\"" << Escape(c.message) << "\"><a href=\"#" << html::Anchor("f", c.id)
        << "\">" << Escape(c.id) << "</a></th>";
  }
  // The modules' verdicts after the findings, before the note.
  if (modules) out << "<th>Modules</th>";
  out << "<th>Note</th></tr></thead>\n<tbody>\n";
  for (const SummaryRow& row : summary.rows) {
    // The verdict doubles as the row's class, which the page style uses to colour the verdict
    // cell.
    out << "<tr class=\"" << Escape(row.verdict) << "\" data-file=\"" << Escape(row.input) << "\"><td>"
        << Escape(row.machine) << "</td><td>" << Escape(row.platform) << "</td><td class=\"verdict\">"
        << Escape(row.verdict) << "</td>";
    for (const FindingColumn& c : summary.columns) {
      bool has = Has(row, c.id);
      // Each branch closes the td tag itself. The list name becomes a second class, so "hit
      // warning" gets the colour of td.hit.warning.
      out << "<td" << (has ? " class=\"hit " + Escape(c.list) + "\">X" : ">") << "</td>";
    }
    if (modules) out << "<td class=\"modules\">" << Escape(ModulesCell(row)) << "</td>";
    out << "<td>" << Escape(row.error) << "</td></tr>\n";
  }
  out << "</tbody>\n</table></div>\n";
  if (!summary.columns.empty()) {
    out << "<h2>Findings</h2>\n<dl id=\"legend\">\n";
    for (const FindingColumn& c : summary.columns) {
      out << "<dt id=\"" << html::Anchor("f", c.id) << "\">" << Escape(c.id) << "</dt><dd>"
          << Escape(c.message) << "</dd>\n";
    }
    out << "</dl>\n";
  }
  out << html::DocumentEnd();
  return out.str();
}

}  // namespace q64::host::fleet
