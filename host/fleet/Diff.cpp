#include "host/fleet/Diff.h"

#include "host/report/ReportFields.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace q64::host::fleet {
namespace {

using report::Json;

// One section's fields, named by section and field: the section's data
// without the "data" step, beside its "collected" and "unavailable".
void FlattenSection(const std::string& name, const Json& section, report::FlatFields& flat) {
  if (!section.is_object()) {
    report::FlattenFields(name, section, flat);
    return;
  }
  for (auto field = section.begin(); field != section.end(); ++field) {
    if (field.key() == "data") {
      // Data that was not read is told by "collected".
      if (!field.value().is_null()) report::FlattenFields(name, field.value(), flat);
    } else {
      // Other keys keep their own step in the path: "collected" in section chipset becomes
      // "chipset.collected", while the fields under "data" are named directly below "chipset".
      report::FlattenFields(name + "." + field.key(), field.value(), flat);
    }
  }
}

// The machine's identity, then every section.
report::FlatFields FlattenSections(const Json& doc) {
  report::FlatFields flat;
  // Only "machine" may be missing; the document must have "sections".
  if (doc.contains("machine")) FlattenSection("machine", doc["machine"], flat);
  const Json& sections = doc["sections"];
  for (auto it = sections.begin(); it != sections.end(); ++it) FlattenSection(it.key(), it.value(), flat);
  return flat;
}

// The sections whose collection the command line decides (the rest are
// collected on every run that reaches them): the modules only when asked
// for (-a, -c:A), the heap tables' fields only when the heap section is
// shown (FieldsRead). A run made with another command line has another
// part of them, so they are compared only when both runs collected them
// alike.
constexpr const char* kCommandLineSections[] = {"acm", "heap"};

// 0 not collected, 1 collected, 2 collected with its fields read.
int Collected(const Json& section) {
  if (!section.is_object() || !section.contains("collected") || section["collected"] != true) return 0;
  const Json& data = section.contains("data") ? section["data"] : Json();
  if (data.is_object() && data.contains("FieldsRead") && data["FieldsRead"] == true) return 2;
  return 1;
}

std::vector<std::pair<std::string, int>> CommandLineSectionsOf(const Json& doc) {
  std::vector<std::pair<std::string, int>> out;
  if (!doc.contains("sections") || !doc["sections"].is_object()) return out;
  for (auto it = doc["sections"].begin(); it != doc["sections"].end(); ++it) {
    if (std::find(std::begin(kCommandLineSections), std::end(kCommandLineSections), it.key()) !=
        std::end(kCommandLineSections)) {
      out.emplace_back(it.key(), Collected(it.value()));
    }
  }
  return out;
}

// The sections two runs made with different command lines did not collect
// alike, in the reports' order.
std::vector<LeftOutSection> SectionsLeftOut(const DiffSide& a, const DiffSide& b) {
  std::vector<std::string> names;
  for (const DiffSide* side : {&a, &b}) {
    for (const auto& [name, level] : side->commandLineSections) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  auto levelOf = [](const DiffSide& side, const std::string& name) {
    for (const auto& [n, level] : side.commandLineSections) {
      if (n == name) return level;
    }
    return 0;
  };
  std::vector<LeftOutSection> leftOut;
  for (const std::string& name : names) {
    int inA = levelOf(a, name), inB = levelOf(b, name);
    if (inA != inB) leftOut.push_back({name, inA > inB ? "a" : "b", inA != 0 && inB != 0});
  }
  return leftOut;
}

Json ArgumentsOf(const Json& doc) {
  return doc.contains("arguments") && doc["arguments"].is_array() ? doc["arguments"] : Json::array();
}

// A command line as the text shows it: its arguments between blanks,
// "(none)" for none, each escaped like every other text of a report.
std::string CommandLine(const Json& arguments) {
  std::string text;
  for (const Json& argument : arguments) {
    if (!text.empty()) text += " ";
    text += report::Printable(argument.is_string() ? argument.get<std::string>() : argument.dump());
  }
  return text.empty() ? "(none)" : text;
}

// Texts from the reports print escaped: a field cannot move the cursor or
// forge a line of the diff.
std::string Shown(const FieldChange& change, bool a) {
  if (!(a ? change.inA : change.inB)) return "(absent)";
  const Json& value = a ? change.from : change.to;
  return report::Printable(value.is_string() ? value.get<std::string>() : value.dump());
}

int VerdictRank(const std::string& verdict) {
  if (verdict == "success") return 0;
  if (verdict == "not verified") return 1;
  if (verdict == "failure") return 2;
  return -1;
}

Json FindingsJson(const std::vector<report::ReportFinding>& findings) {
  Json list = Json::array();
  for (const report::ReportFinding& f : findings) {
    list.push_back(Json{{"id", f.id}, {"list", f.list}, {"message", f.message}});
  }
  return list;
}

void PrintFindings(std::ostringstream& out, const char* title, char sign,
                   const std::vector<report::ReportFinding>& findings) {
  out << title << " (" << findings.size() << ")" << (findings.empty() ? "" : ":") << "\n";
  for (const report::ReportFinding& f : findings) {
    // A message's own lines stay lines, indented under it; every other
    // control byte is escaped.
    std::string message;
    size_t start = 0;
    for (size_t at = f.message.find('\n');; at = f.message.find('\n', start)) {
      if (start != 0) message += "\n      ";
      message += report::Printable(f.message.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    out << "  " << sign << " " << report::Printable(f.id) << "  " << message << "\n";
  }
}

}  // namespace

DiffSide DiffSideOf(const Json& doc) {
  DiffSide side;
  side.verdict = report::VerdictOf(doc);
  side.arguments = ArgumentsOf(doc);
  side.commandLineSections = CommandLineSectionsOf(doc);
  side.findings = report::FindingsOf(doc);
  side.modules = report::ModuleVerdictsOf(doc);
  side.fields = FlattenSections(doc);
  return side;
}

ReportDiff DiffReports(const Json& a, const Json& b) { return DiffSides(DiffSideOf(a), DiffSideOf(b)); }

ReportDiff DiffSides(const DiffSide& a, const DiffSide& b) {
  ReportDiff diff;
  diff.verdictA = a.verdict;
  diff.verdictB = b.verdict;
  diff.argumentsA = a.arguments;
  diff.argumentsB = b.arguments;
  // Runs with different command lines collect different sections: only
  // what both collected is compared. With the same command line a section
  // that one run could not collect is a change like any other.
  std::set<std::string> leftOut;
  if (diff.argumentsA != diff.argumentsB) {
    diff.leftOut = SectionsLeftOut(a, b);
    for (const LeftOutSection& s : diff.leftOut) leftOut.insert(s.section);
  }
  // The findings of a section left out are left out with it.
  auto kept = [&](const DiffSide& side) {
    std::vector<report::ReportFinding> findings;
    for (const report::ReportFinding& f : side.findings) {
      if (leftOut.count(f.section) == 0) findings.push_back(f);
    }
    return findings;
  };
  const std::vector<report::ReportFinding> fa = kept(a), fb = kept(b);
  std::set<std::string> idsA, idsB;
  for (const auto& f : fa) idsA.insert(f.id);
  for (const auto& f : fb) idsB.insert(f.id);
  for (const auto& f : fb) {
    if (idsA.count(f.id) == 0) diff.appeared.push_back(f);
  }
  for (const auto& f : fa) {
    if (idsB.count(f.id) == 0) diff.disappeared.push_back(f);
  }

  const std::vector<report::ModuleVerdict>& ma = a.modules;
  const std::vector<report::ModuleVerdict>& mb = b.modules;
  for (const report::ModuleVerdict& to : mb) {
    for (const report::ModuleVerdict& from : ma) {
      if (from.number != to.number) continue;
      int was = VerdictRank(from.verdict), is = VerdictRank(to.verdict);
      if (was >= 0 && is > was) diff.worsened.push_back({to.number, from.verdict, to.verdict});
      break;
    }
  }

  // Both field lists merged in their order: a field only A has is listed
  // where it stood in A.
  const report::FlatFields& flatA = a.fields;
  const report::FlatFields& flatB = b.fields;
  // The fields of a section left out are not compared: "heap.Tables..." and
  // "heap.collected" belong to the section "heap".
  auto inLeftOut = [&](const std::string& path) {
    if (leftOut.empty()) return false;
    return leftOut.count(path.substr(0, path.find_first_of(".["))) != 0;
  };
  size_t nextA = 0;
  auto onlyInA = [&](size_t until) {
    for (; nextA < until; ++nextA) {
      const auto& [path, value] = flatA.fields[nextA];
      if (inLeftOut(path)) continue;
      if (flatB.Find(path) == nullptr) diff.changed.push_back({path, value, nullptr, true, false});
    }
  };
  for (const auto& [path, to] : flatB.fields) {
    if (inLeftOut(path)) continue;
    auto at = flatA.index.find(path);
    if (at == flatA.index.end()) {
      diff.changed.push_back({path, nullptr, to, false, true});
      continue;
    }
    if (at->second >= nextA) {
      onlyInA(at->second);
      nextA = at->second + 1;
    }
    const Json& from = flatA.fields[at->second].second;
    if (from != to) diff.changed.push_back({path, from, to, true, true});
  }
  onlyInA(flatA.fields.size());
  return diff;
}

std::string DiffText(const ReportDiff& diff, const std::string& a, const std::string& b) {
  std::ostringstream out;
  using report::Printable;
  out << "A: " << Printable(a) << "\nB: " << Printable(b) << "\n\n";
  if (diff.verdictA == diff.verdictB) {
    out << "Verdict: " << diff.verdictA << " (unchanged)\n\n";
  } else {
    out << "Verdict: " << diff.verdictA << " -> " << diff.verdictB << "\n\n";
  }
  if (!diff.leftOut.empty()) {
    // One line per section: which run collected it.
    out << "Sections left out (" << diff.leftOut.size() << "): the command lines differ (A: "
        << CommandLine(diff.argumentsA) << ", B: " << CommandLine(diff.argumentsB)
        << "), so only what both collected is compared:\n";
    for (const LeftOutSection& s : diff.leftOut) {
      out << "  " << s.section << (s.fieldsOnly ? ": its fields were read only in " : ": collected only in ")
          << (s.onlyIn == "a" ? "A" : "B") << "\n";
    }
    out << "\n";
  }
  PrintFindings(out, "Findings that appeared", '+', diff.appeared);
  PrintFindings(out, "Findings that disappeared", '-', diff.disappeared);
  // Listed only when there is one, as a gate's reason.
  if (!diff.worsened.empty()) {
    out << "Module verdicts that worsened (" << diff.worsened.size() << "):\n";
    for (const ModuleChange& m : diff.worsened) {
      out << "  + acm.Modules[Number=" << Printable(m.number) << "].Verdict: " << m.from << " -> " << m.to << "\n";
    }
  }
  out << "\nChanged fields (" << diff.changed.size() << ")" << (diff.changed.empty() ? "" : ":") << "\n";
  for (const FieldChange& change : diff.changed) {
    out << "  " << Printable(change.path) << ": " << Shown(change, true) << " -> " << Shown(change, false) << "\n";
  }
  return out.str();
}

Json DiffJson(const ReportDiff& diff, const std::string& a, const std::string& b) {
  Json leftOut = Json::array();
  for (const LeftOutSection& s : diff.leftOut) {
    leftOut.push_back(Json{{"section", s.section}, {"only_in", s.onlyIn}, {"fields_only", s.fieldsOnly}});
  }
  Json changed = Json::array();
  for (const FieldChange& change : diff.changed) {
    Json entry{{"path", change.path}};
    entry["a"] = change.inA ? change.from : Json();
    entry["b"] = change.inB ? change.to : Json();
    entry["in_a"] = change.inA;
    entry["in_b"] = change.inB;
    changed.push_back(entry);
  }
  Json worsened = Json::array();
  for (const ModuleChange& m : diff.worsened) {
    worsened.push_back(Json{{"number", m.number}, {"a", m.from}, {"b", m.to}});
  }
  return Json{{"a", a},
              {"b", b},
              {"verdict", Json{{"a", diff.verdictA}, {"b", diff.verdictB}, {"changed", diff.verdictA != diff.verdictB}}},
              {"appeared", FindingsJson(diff.appeared)},
              {"disappeared", FindingsJson(diff.disappeared)},
              {"left_out", leftOut},
              {"modules_worsened", worsened},
              {"changed", changed}};
}

}  // namespace q64::host::fleet
