#include "host/fleet/Diff.h"

#include "host/report/ReportFields.h"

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
      report::FlattenFields(name + "." + field.key(), field.value(), flat);
    }
  }
}

// The machine's identity, then every section.
report::FlatFields FlattenSections(const Json& doc) {
  report::FlatFields flat;
  if (doc.contains("machine")) FlattenSection("machine", doc["machine"], flat);
  const Json& sections = doc["sections"];
  for (auto it = sections.begin(); it != sections.end(); ++it) FlattenSection(it.key(), it.value(), flat);
  return flat;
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
  return DiffSide{report::VerdictOf(doc), report::FindingsOf(doc), report::ModuleVerdictsOf(doc), FlattenSections(doc)};
}

ReportDiff DiffReports(const Json& a, const Json& b) { return DiffSides(DiffSideOf(a), DiffSideOf(b)); }

ReportDiff DiffSides(const DiffSide& a, const DiffSide& b) {
  ReportDiff diff;
  diff.verdictA = a.verdict;
  diff.verdictB = b.verdict;
  const std::vector<report::ReportFinding>& fa = a.findings;
  const std::vector<report::ReportFinding>& fb = b.findings;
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
  size_t nextA = 0;
  auto onlyInA = [&](size_t until) {
    for (; nextA < until; ++nextA) {
      const auto& [path, value] = flatA.fields[nextA];
      if (flatB.Find(path) == nullptr) diff.changed.push_back({path, value, nullptr, true, false});
    }
  };
  for (const auto& [path, to] : flatB.fields) {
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
              {"modules_worsened", worsened},
              {"changed", changed}};
}

}  // namespace q64::host::fleet
