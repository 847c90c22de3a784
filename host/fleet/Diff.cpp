#include "host/fleet/Diff.h"

#include "host/report/ReportFields.h"
#include "platforms/profile/HostFile.h"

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
      report::FlattenFields(name + "." + field.key(), field.value(), flat);
    }
  }
}

// The machine's identity, then every section but those left out.
report::FlatFields FlattenSections(const Json& doc, const std::set<std::string>& leftOut) {
  report::FlatFields flat;
  if (doc.contains("machine")) FlattenSection("machine", doc["machine"], flat);
  const Json& sections = doc["sections"];
  for (auto it = sections.begin(); it != sections.end(); ++it) {
    if (leftOut.count(it.key()) == 0) FlattenSection(it.key(), it.value(), flat);
  }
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
int Collected(const Json& doc, const std::string& name) {
  if (!doc.contains("sections") || !doc["sections"].is_object() || !doc["sections"].contains(name)) return 0;
  const Json& section = doc["sections"][name];
  if (!section.is_object() || !section.contains("collected") || section["collected"] != true) return 0;
  const Json& data = section.contains("data") ? section["data"] : Json();
  if (data.is_object() && data.contains("FieldsRead") && data["FieldsRead"] == true) return 2;
  return 1;
}

// The sections two runs made with different command lines did not collect
// alike, in the report's order.
std::vector<LeftOutSection> SectionsLeftOut(const Json& a, const Json& b) {
  std::vector<LeftOutSection> leftOut;
  std::vector<std::string> names;
  for (const Json* doc : {&a, &b}) {
    if (!doc->contains("sections") || !(*doc)["sections"].is_object()) continue;
    for (auto it = (*doc)["sections"].begin(); it != (*doc)["sections"].end(); ++it) {
      if (std::find(names.begin(), names.end(), it.key()) == names.end()) names.push_back(it.key());
    }
  }
  for (const std::string& name : names) {
    if (std::find(std::begin(kCommandLineSections), std::end(kCommandLineSections), name) ==
        std::end(kCommandLineSections)) {
      continue;
    }
    int inA = Collected(a, name), inB = Collected(b, name);
    if (inA != inB) leftOut.push_back({name, inA > inB ? "a" : "b", inA != 0 && inB != 0});
  }
  return leftOut;
}

Json ArgumentsOf(const Json& doc) {
  return doc.contains("arguments") && doc["arguments"].is_array() ? doc["arguments"] : Json::array();
}

std::string Shown(const FieldChange& change, bool a) {
  if (!(a ? change.inA : change.inB)) return "(absent)";
  const Json& value = a ? change.from : change.to;
  return value.is_string() ? value.get<std::string>() : value.dump();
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
    std::string message = f.message;
    for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at)) {
      message.replace(at, 1, "\n      ");
      at += 7;
    }
    out << "  " << sign << " " << f.id << "  " << message << "\n";
  }
}

// A command line as the text summary shows it: its arguments between
// blanks, "(none)" for none.
std::string CommandLine(const Json& arguments) {
  std::string text;
  for (const Json& argument : arguments) {
    if (!text.empty()) text += " ";
    // A report's text, shown without its control characters.
    text += sim::OneLine(argument.is_string() ? argument.get<std::string>() : argument.dump());
  }
  return text.empty() ? "(none)" : text;
}

}  // namespace

ReportDiff DiffReports(const Json& a, const Json& b) {
  ReportDiff diff;
  diff.verdictA = report::VerdictOf(a);
  diff.verdictB = report::VerdictOf(b);
  diff.argumentsA = ArgumentsOf(a);
  diff.argumentsB = ArgumentsOf(b);
  // Runs with different command lines collect different sections: only
  // what both collected is compared. With the same command line a section
  // that one run could not collect is a change like any other.
  std::set<std::string> leftOut;
  if (diff.argumentsA != diff.argumentsB) {
    diff.leftOut = SectionsLeftOut(a, b);
    for (const LeftOutSection& s : diff.leftOut) leftOut.insert(s.section);
  }
  // The findings of a section left out are left out with it.
  auto kept = [&](const Json& doc) {
    std::set<std::string> ids;
    if (!leftOut.empty() && doc.contains("findings") && doc["findings"].is_array()) {
      for (const Json& f : doc["findings"]) {
        if (f.is_object() && f.contains("id") && f["id"].is_string() && f.contains("section") &&
            f["section"].is_string() && leftOut.count(f["section"].get<std::string>()) != 0) {
          ids.insert(f["id"].get<std::string>());
        }
      }
    }
    std::vector<report::ReportFinding> findings = report::FindingsOf(doc);
    std::erase_if(findings, [&](const report::ReportFinding& f) { return ids.count(f.id) != 0; });
    return findings;
  };
  std::vector<report::ReportFinding> fa = kept(a), fb = kept(b);
  std::set<std::string> idsA, idsB;
  for (const auto& f : fa) idsA.insert(f.id);
  for (const auto& f : fb) idsB.insert(f.id);
  for (const auto& f : fb) {
    if (idsA.count(f.id) == 0) diff.appeared.push_back(f);
  }
  for (const auto& f : fa) {
    if (idsB.count(f.id) == 0) diff.disappeared.push_back(f);
  }

  // Both field lists merged in their order: a field only A has is listed
  // where it stood in A.
  report::FlatFields flatA = FlattenSections(a, leftOut), flatB = FlattenSections(b, leftOut);
  std::map<std::string, size_t> positionA;
  for (size_t i = 0; i < flatA.order.size(); ++i) positionA[flatA.order[i]] = i;
  size_t nextA = 0;
  auto onlyInA = [&](size_t until) {
    for (; nextA < until; ++nextA) {
      const std::string& path = flatA.order[nextA];
      if (flatB.values.count(path) == 0) diff.changed.push_back({path, flatA.values.at(path), nullptr, true, false});
    }
  };
  for (const std::string& path : flatB.order) {
    auto at = positionA.find(path);
    if (at == positionA.end()) {
      diff.changed.push_back({path, nullptr, flatB.values.at(path), false, true});
      continue;
    }
    if (at->second >= nextA) {
      onlyInA(at->second);
      nextA = at->second + 1;
    }
    const Json& from = flatA.values.at(path);
    const Json& to = flatB.values.at(path);
    if (from != to) diff.changed.push_back({path, from, to, true, true});
  }
  onlyInA(flatA.order.size());
  return diff;
}

std::string DiffText(const ReportDiff& diff, const std::string& a, const std::string& b) {
  std::ostringstream out;
  out << "A: " << a << "\nB: " << b << "\n\n";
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
  out << "\nChanged fields (" << diff.changed.size() << ")" << (diff.changed.empty() ? "" : ":") << "\n";
  for (const FieldChange& change : diff.changed) {
    out << "  " << change.path << ": " << Shown(change, true) << " -> " << Shown(change, false) << "\n";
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
  return Json{{"a", a},
              {"b", b},
              {"verdict", Json{{"a", diff.verdictA}, {"b", diff.verdictB}, {"changed", diff.verdictA != diff.verdictB}}},
              {"appeared", FindingsJson(diff.appeared)},
              {"disappeared", FindingsJson(diff.disappeared)},
              {"left_out", leftOut},
              {"changed", changed}};
}

}  // namespace q64::host::fleet
