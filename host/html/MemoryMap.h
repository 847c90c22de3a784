// The launch ranges of a report (TSEG, MC_DPR, QEL.DPR, heap, SINIT) and
// their picture: an SVG drawn to scale, with a break for large gaps, and
// the failing relations of the register checks marked on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/report/ReportFile.h"

namespace q64::host::html {

struct LaunchRange {
  std::string id;    // tseg, mc-dpr, qel-dpr, heap, sinit
  std::string name;  // "TSEG", "MC_DPR", ...
  bool known = false;      // the report holds its registers
  bool sizeKnown = false;  // TSEG: false when the report holds only its base
  bool endBelowBase = false;  // TSEG: its end register lies at or below its base
  uint64_t base = 0;
  uint64_t size = 0;
  bool wraps = false;      // base + size passes 2^64
  uint64_t End() const { return base + size; }
};

struct RangeMark {
  std::string relation;  // dpr-mismatch, dpr-top-tseg, heap-below-dpr-top, sinit-below-heap,
                         // mvmm-room, overlap
  std::string finding;   // the finding that reports it; empty for an overlap seen in the values
  std::string text;
  uint64_t low = 0, high = 0;  // the addresses the mark spans
};

std::vector<LaunchRange> LaunchRanges(const report::Json& report);
std::vector<RangeMark> RangeMarks(const report::Json& report, const std::vector<LaunchRange>& ranges);

// The section's HTML: the picture and a table of base, size and end.
std::string MemoryMapHtml(const report::Json& report);

}  // namespace q64::host::html
