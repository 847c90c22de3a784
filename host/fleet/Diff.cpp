/*
 * Compares two reports and renders the difference as text or JSON. DiffReports matches findings by
 * their ID, and flattens the machine and all sections into ordered lists of paths and values that
 * it merges into one list of changes. Both renderers read only the resulting ReportDiff. Presence
 * is carried in flags beside the values, because a null value alone could also be a field that is
 * really null.
 */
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

// The flag decides absence, not the value, so a field that is present but null prints as null.
// Strings are shown without the quotes that dump would add.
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
      // Continuation lines are indented by six blanks. The replacement is 7 characters long, and
      // stepping over it keeps the search from finding the same line end again.
      message.replace(at, 1, "\n      ");
      at += 7;
    }
    out << "  " << sign << " " << f.id << "  " << message << "\n";
  }
}

}  // namespace

// Findings count as the same when their IDs match, so a changed message alone is not listed. Those
// that appeared keep B's order, those that disappeared keep A's.
ReportDiff DiffReports(const Json& a, const Json& b) {
  ReportDiff diff;
  diff.verdictA = report::VerdictOf(a);
  diff.verdictB = report::VerdictOf(b);
  std::vector<report::ReportFinding> fa = report::FindingsOf(a), fb = report::FindingsOf(b);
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
  report::FlatFields flatA = FlattenSections(a), flatB = FlattenSections(b);
  std::map<std::string, size_t> positionA;
  for (size_t i = 0; i < flatA.order.size(); ++i) positionA[flatA.order[i]] = i;
  size_t nextA = 0;
  // Lists the fields only A has, from nextA up to but not including until, and moves nextA there.
  // Fields that B has too are passed over, since the loop over B compares them.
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
    // With A holding x, y, z and B holding x, z, w: at z, position 2, nextA is 1, so y is listed
    // as gone before z is compared and nextA becomes 3; w then follows as new. A shared field that
    // stands before nextA in A is compared without moving back, so nothing is listed twice.
    if (at->second >= nextA) {
      onlyInA(at->second);
      nextA = at->second + 1;
    }
    const Json& from = flatA.values.at(path);
    const Json& to = flatB.values.at(path);
    if (from != to) diff.changed.push_back({path, from, to, true, true});
  }
  // What A still has after the last shared field.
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
  PrintFindings(out, "Findings that appeared", '+', diff.appeared);
  PrintFindings(out, "Findings that disappeared", '-', diff.disappeared);
  out << "\nChanged fields (" << diff.changed.size() << ")" << (diff.changed.empty() ? "" : ":") << "\n";
  for (const FieldChange& change : diff.changed) {
    out << "  " << change.path << ": " << Shown(change, true) << " -> " << Shown(change, false) << "\n";
  }
  return out.str();
}

Json DiffJson(const ReportDiff& diff, const std::string& a, const std::string& b) {
  Json changed = Json::array();
  for (const FieldChange& change : diff.changed) {
    Json entry{{"path", change.path}};
    // A missing side is written as null; in_a and in_b tell it from a real null.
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
              {"changed", changed}};
}

}  // namespace q64::host::fleet
