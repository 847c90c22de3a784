// A report's values as flat fields ("launch_registers.HeapBase",
// "processors.Records[Number=2].MicrocodeRevision"), and the section a
// finding concerns.
#pragma once

#include <deque>
#include <map>
#include <string_view>
#include <unordered_map>
#include <string>
#include <vector>

#include "host/report/ReportFile.h"

namespace q64::host::report {

// Each path is held once: the fields in their order, and an index into
// them (a deque, so the index's views stay valid as fields are added).
struct FlatFields {
  std::deque<std::pair<std::string, Json>> fields;
  std::unordered_map<std::string_view, size_t> index;
  // The first value a path is given stays.
  void Add(const std::string& path, const Json& value);
  // nullptr when no field has the path.
  const Json* Find(std::string_view path) const;
};

// Every scalar under value, named from path. A list element is named by
// the field that identifies it (Number, Name, Index, Offset) when it has
// one, else by its position; processors.Records by ApicId, and
// dmar.Structures by Type with BaseAddress (else the first device scope).
// Elements of one list with one name get "#2", "#3" in order. Empty lists
// and objects add nothing. No recursion on the value's depth.
void FlattenFields(const std::string& path, const Json& value, FlatFields& flat);

// The eight section keys in the order the console shows their sections.
const std::vector<std::string>& SectionKeys();
// "CPU Information" for processors ...: the title a section is shown under.
std::string SectionTitle(const std::string& key);
// The section key of a console section title; empty for none.
std::string SectionOfConsoleTitle(const std::string& title);
// The section whose data a finding is about (by its mask and bit); empty
// when it concerns none in particular.
std::string SectionOfFinding(const std::string& id);

}  // namespace q64::host::report
