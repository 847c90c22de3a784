#include "host/html/MemoryMap.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "host/html/HtmlText.h"

namespace q64::host::html {
namespace {

using report::Json;
using report::HexText;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kMvmmRoom = 0xA000;  // what the check wants between DPR base and SINIT

// The data of a collected section, or null.
const Json* SectionData(const Json& report, const char* key) {
  auto all = report.find("sections");
  if (all == report.end() || !all->is_object()) return nullptr;
  const Json& sections = *all;
  auto section = sections.find(key);
  if (section == sections.end() || !section->is_object()) return nullptr;
  auto data = section->find("data");
  if (data == section->end() || !data->is_object()) return nullptr;
  return &*data;
}

// A DPR register: bits 31:20 (63:20 for QEL.DPR) the top, bits 11:4 the
// size in MB.
LaunchRange DprRange(const char* id, const char* name, const Json* data, const char* key, uint64_t topMask) {
  LaunchRange range{id, name};
  uint64_t value = 0;
  if (data == nullptr || !report::HexField(*data, key, &value)) return range;
  range.known = range.sizeKnown = true;
  uint64_t top = value & topMask;
  range.size = ((value >> 4) & 0xFF) * kMiB;
  range.wraps = range.size > top;
  range.base = top - range.size;
  return range;
}

LaunchRange PlainRange(const char* id, const char* name, const Json* data, const char* baseKey,
                       const char* sizeKey) {
  LaunchRange range{id, name};
  if (data == nullptr || !report::HexField(*data, baseKey, &range.base) ||
      !report::HexField(*data, sizeKey, &range.size)) {
    return range;
  }
  range.known = range.sizeKnown = true;
  range.wraps = range.base + range.size < range.base;
  return range;
}

bool HasFinding(const Json& report, const std::string& id, std::string* message) {
  auto findings = report.find("findings");
  if (findings == report.end() || !findings->is_array()) return false;
  for (const Json& f : *findings) {
    if (!f.is_object() || f.value("id", "") != id) continue;
    *message = f.value("message", "");
    return true;
  }
  return false;
}

const LaunchRange& Get(const std::vector<LaunchRange>& ranges, const std::string& id) {
  for (const LaunchRange& r : ranges) {
    if (r.id == id) return r;
  }
  static const LaunchRange kNone;
  return kNone;
}

bool Drawn(const LaunchRange& r) { return r.known && r.sizeKnown && r.size != 0 && !r.wraps; }

std::string SizeText(uint64_t size) {
  std::string text = HexText(size);
  if (size >= kMiB && size % kMiB == 0) {
    text += " (" + std::to_string(size / kMiB) + " MB)";
  } else if (size >= 1024 && size % 1024 == 0) {
    text += " (" + std::to_string(size / 1024) + " KB)";
  }
  return text;
}

// Heights of the picture: address points from the top (highest) down.
struct Scale {
  std::vector<uint64_t> points;  // descending
  std::map<uint64_t, double> y;
  std::vector<std::pair<uint64_t, uint64_t>> breaks;  // (high, low) gaps drawn shortened
  double height = 0;
};

constexpr double kTop = 20;
constexpr double kDrawnHeight = 420;  // what the covered addresses share
constexpr double kBreakHeight = 28;
constexpr double kMinSegment = 13;    // a small range stays visible, its addresses readable

Scale MakeScale(const std::vector<LaunchRange>& ranges, const std::vector<RangeMark>& marks) {
  std::set<uint64_t> points;
  for (const LaunchRange& r : ranges) {
    if (Drawn(r)) {
      points.insert(r.base);
      points.insert(r.End());
    } else if (r.known && !r.sizeKnown) {
      points.insert(r.base);
    }
  }
  for (const RangeMark& m : marks) {
    points.insert(m.low);
    points.insert(m.high);
  }
  Scale scale;
  scale.points.assign(points.rbegin(), points.rend());
  auto covered = [&](uint64_t low, uint64_t high) {
    for (const LaunchRange& r : ranges) {
      if (Drawn(r) && r.base <= low && high <= r.End()) return true;
    }
    return false;
  };
  double coveredBytes = 0;
  for (size_t i = 0; i + 1 < scale.points.size(); ++i) {
    if (covered(scale.points[i + 1], scale.points[i])) {
      coveredBytes += static_cast<double>(scale.points[i] - scale.points[i + 1]);
    }
  }
  double perByte = coveredBytes > 0 ? kDrawnHeight / coveredBytes : 0;
  double y = kTop;
  for (size_t i = 0; i < scale.points.size(); ++i) {
    scale.y[scale.points[i]] = y;
    if (i + 1 == scale.points.size()) break;
    uint64_t high = scale.points[i], low = scale.points[i + 1];
    double h = static_cast<double>(high - low) * perByte;
    if (!covered(low, high) && (h > 2 * kBreakHeight || perByte == 0)) {
      scale.breaks.push_back({high, low});
      h = kBreakHeight;
    }
    y += std::max(h, kMinSegment);
  }
  scale.height = y + kTop;
  return scale;
}

std::string Num(double v) {
  std::ostringstream out;
  out << static_cast<long long>(v + 0.5);
  return out.str();
}

constexpr double kLeft = 110;
constexpr double kColumn = 96;
constexpr double kColumnGap = 8;

double ColumnX(size_t column) { return kLeft + static_cast<double>(column) * (kColumn + kColumnGap); }

const char* Fill(const std::string& id) {
  static const std::map<std::string, const char*> kFills = {
      {"tseg", "#d9d9d9"}, {"mc-dpr", "#9ecae1"}, {"qel-dpr", "#6baed6"}, {"heap", "#a1d99b"},
      {"sinit", "#fdae6b"}};
  auto it = kFills.find(id);
  return it == kFills.end() ? "#ccc" : it->second;
}

}  // namespace

std::vector<LaunchRange> LaunchRanges(const Json& report) {
  const Json* chipset = SectionData(report, "chipset");
  const Json* registers = SectionData(report, "launch_registers");
  std::vector<LaunchRange> ranges;
  LaunchRange tseg{"tseg", "TSEG"};
  uint64_t value = 0;
  if (chipset != nullptr && report::HexField(*chipset, "TsegBase", &value)) {
    tseg.known = true;
    tseg.base = value & ~1ull;  // bit 0 is the lock
    // TSEG ends where the GTT stolen memory begins (its bit 0 a lock too);
    // an end register at or below the base describes no range.
    uint64_t end = 0;
    if (report::HexField(*chipset, "Bgsm", &end)) {
      end &= ~1ull;
      tseg.sizeKnown = end > tseg.base;
      tseg.endBelowBase = !tseg.sizeKnown;
      if (tseg.sizeKnown) tseg.size = end - tseg.base;
    }
  }
  ranges.push_back(tseg);
  ranges.push_back(DprRange("mc-dpr", "MC_DPR", chipset, "McDpr", 0xFFF00000ull));
  ranges.push_back(DprRange("qel-dpr", "QEL.DPR", registers, "Dpr", ~0xFFFFFull));
  ranges.push_back(PlainRange("heap", "Heap", registers, "HeapBase", "HeapSize"));
  ranges.push_back(PlainRange("sinit", "SINIT", registers, "SinitBase", "SinitSize"));
  return ranges;
}

std::vector<RangeMark> RangeMarks(const Json& report, const std::vector<LaunchRange>& ranges) {
  const LaunchRange& tseg = Get(ranges, "tseg");
  const LaunchRange& mcDpr = Get(ranges, "mc-dpr");
  const LaunchRange& dpr = Get(ranges, "qel-dpr");
  const LaunchRange& heap = Get(ranges, "heap");
  const LaunchRange& sinit = Get(ranges, "sinit");
  std::vector<RangeMark> marks;
  auto add = [&](const char* relation, const char* finding, bool known, uint64_t a, uint64_t b) {
    std::string message;
    if (!known || !HasFinding(report, finding, &message)) return;
    marks.push_back({relation, finding, message, std::min(a, b), std::max(a, b)});
  };
  // The two DPRs differ in their top or their size: the mark spans both.
  if (dpr.known && mcDpr.known && !dpr.wraps && !mcDpr.wraps) {
    std::string message;
    if (HasFinding(report, "errors.0x80000", &message)) {
      marks.push_back({"dpr-mismatch", "errors.0x80000", message, std::min(dpr.base, mcDpr.base),
                       std::max(dpr.End(), mcDpr.End())});
    }
  }
  add("dpr-top-tseg", "errors.0x200000", dpr.known && tseg.known && !dpr.wraps, dpr.End(), tseg.base);
  add("heap-below-dpr-top", "errors2.0x400000", heap.known && dpr.known && !heap.wraps && !dpr.wraps,
      heap.End(), dpr.End());
  add("sinit-below-heap", "errors2.0x200000", sinit.known && heap.known && !sinit.wraps, sinit.End(),
      heap.base);
  add("mvmm-room", "errors2.0x800000", dpr.known && sinit.known && !dpr.wraps, dpr.base, sinit.base);
  if (Drawn(heap) && Drawn(sinit)) {
    uint64_t low = std::max(heap.base, sinit.base), high = std::min(heap.End(), sinit.End());
    if (low < high) {
      marks.push_back({"overlap", "", "The heap and the SINIT region overlap.", low, high});
    }
  }
  return marks;
}

std::string MemoryMapHtml(const Json& report) {
  std::vector<LaunchRange> ranges = LaunchRanges(report);
  std::vector<RangeMark> marks = RangeMarks(report, ranges);
  Scale scale = MakeScale(ranges, marks);
  const double columnsEnd = ColumnX(5);
  const double width = columnsEnd + 16 * static_cast<double>(marks.size()) + 720;
  // Room below the lowest address for labels pushed down by those above.
  scale.height += 15 * static_cast<double>(marks.size());
  std::ostringstream svg;
  svg << "<svg id=\"memory-map-picture\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(width)
      << "\" height=\"" << Num(scale.height) << "\" viewBox=\"0 0 " << Num(width) << " " << Num(scale.height)
      << "\" role=\"img\" aria-label=\"Launch ranges, highest address at the top\">\n";
  // Address axis.
  for (uint64_t point : scale.points) {
    double y = scale.y[point];
    svg << "<text class=\"address\" x=\"4\" y=\"" << Num(y + 4) << "\">" << HexText(point) << "</text>\n";
    svg << "<line x1=\"" << Num(kLeft - 6) << "\" x2=\"" << Num(columnsEnd) << "\" y1=\"" << Num(y)
        << "\" y2=\"" << Num(y) << "\" stroke=\"#ddd\"/>\n";
  }
  for (const auto& [high, low] : scale.breaks) {
    double top = scale.y[high], bottom = scale.y[low];
    double mid = (top + bottom) / 2;
    svg << "<g class=\"gap-break\"><path d=\"M" << Num(kLeft) << " " << Num(mid - 4);
    for (double x = kLeft; x < columnsEnd; x += 12) svg << " l6 8 l6 -8";
    svg << "\" stroke=\"#888\" fill=\"none\"/><text x=\"" << Num(columnsEnd + 6) << "\" y=\"" << Num(mid + 4)
        << "\" fill=\"#666\">gap of " << SizeText(high - low) << " not to scale</text></g>\n";
  }
  size_t column = 0;
  for (const LaunchRange& r : ranges) {
    double x = ColumnX(column++);
    svg << "<text x=\"" << Num(x) << "\" y=\"12\">" << Escape(r.name) << "</text>\n";
    if (!Drawn(r)) continue;
    double top = scale.y[r.End()], bottom = scale.y[r.base];
    svg << "<rect class=\"range\" data-range=\"" << r.id << "\" x=\"" << Num(x) << "\" y=\"" << Num(top)
        << "\" width=\"" << Num(kColumn) << "\" height=\"" << Num(std::max(bottom - top, 1.0))
        << "\" fill=\"" << Fill(r.id) << "\" stroke=\"#333\"><title>" << Escape(r.name) << ": base "
        << HexText(r.base) << ", size " << SizeText(r.size) << ", end " << HexText(r.End())
        << "</title></rect>\n";
  }
  const LaunchRange& tseg = Get(ranges, "tseg");
  if (tseg.known && !Drawn(tseg) && scale.y.count(tseg.base) != 0) {
    double y = scale.y[tseg.base];
    svg << "<g class=\"range-line\" data-range=\"tseg\"><line x1=\"" << Num(kLeft - 6) << "\" x2=\""
        << Num(columnsEnd) << "\" y1=\"" << Num(y) << "\" y2=\"" << Num(y)
        << "\" stroke=\"#555\" stroke-width=\"2\" stroke-dasharray=\"6 3\"/><text x=\"" << Num(columnsEnd + 6)
        << "\" y=\"" << Num(y - 3) << "\">TSEG base " << HexText(tseg.base) << "</text></g>\n";
  }
  // Each mark a bracket of its own beside the columns; the labels in one
  // column after them, each kept clear of the one above.
  double markX = columnsEnd + 10;
  const double labelX = markX + 16 * static_cast<double>(marks.size()) + 6;
  double nextLabelY = 0;
  for (const RangeMark& m : marks) {
    double top = scale.y[m.high], bottom = scale.y[m.low];
    double labelY = std::max((top + bottom) / 2 + 4, nextLabelY);
    nextLabelY = labelY + 15;
    svg << "<g class=\"mark\" data-relation=\"" << m.relation << "\"";
    if (!m.finding.empty()) svg << " data-finding=\"" << Escape(m.finding) << "\"";
    svg << "><title>" << Escape(m.text) << "</title>";
    if (m.relation == "overlap") {
      svg << "<rect class=\"mark\" x=\"" << Num(ColumnX(3)) << "\" y=\"" << Num(top) << "\" width=\""
          << Num(2 * kColumn + kColumnGap) << "\" height=\"" << Num(std::max(bottom - top, 2.0))
          << "\" stroke-dasharray=\"4 2\"/>";
    }
    svg << "<path class=\"mark\" d=\"M" << Num(markX) << " " << Num(top) << " h6 V"
        << Num(bottom + (bottom == top ? 2 : 0)) << " h-6 M" << Num(markX + 6) << " " << Num((top + bottom) / 2)
        << " L" << Num(labelX - 2) << " " << Num(labelY - 4) << "\" stroke-width=\"1\"/>"
        << "<text class=\"mark-label\" x=\"" << Num(labelX) << "\" y=\"" << Num(labelY) << "\">"
        << Escape(m.text) << "</text></g>\n";
    markX += 16;
  }
  svg << "</svg>\n";

  std::ostringstream out;
  out << "<div class=\"memory-map\">\n" << svg.str();
  out << "<table class=\"ranges\">\n<thead><tr><th>Range</th><th>Base</th><th>Size</th><th>End</th><th>Note</th>"
         "</tr></thead>\n<tbody>\n";
  for (const LaunchRange& r : ranges) {
    out << "<tr data-range=\"" << r.id << "\"><td>" << Escape(r.name) << "</td>";
    if (!r.known) {
      out << "<td></td><td></td><td></td><td>not in the report</td></tr>\n";
      continue;
    }
    out << "<td>" << HexText(r.base) << "</td>";
    if (!r.sizeKnown) {
      out << "<td></td><td></td><td>"
          << (r.endBelowBase ? "the register where it ends (B0:D0:F0 0xB4) does not lie above its base"
                             : "the report holds the base register only")
          << "</td></tr>\n";
      continue;
    }
    out << "<td>" << SizeText(r.size) << "</td><td>" << (r.wraps ? "" : HexText(r.End())) << "</td><td>"
        << (r.wraps ? "base and size pass the top of the address space"
                    : r.size == 0 ? "not programmed (size 0)" : "")
        << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
  if (!marks.empty()) {
    out << "<ul class=\"relations\">\n";
    for (const RangeMark& m : marks) {
      out << "<li data-relation=\"" << m.relation << "\">" << Escape(m.text) << " (" << HexText(m.low) << " to "
          << HexText(m.high) << ")</li>\n";
    }
    out << "</ul>\n";
  }
  out << "</div>\n";
  return out.str();
}

}  // namespace q64::host::html
