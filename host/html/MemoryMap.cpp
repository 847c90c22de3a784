/*
 * Draws the memory ranges of a report as an SVG picture, with a table of the ranges and a list of
 * their relations below it. LaunchRanges decodes register fields into five ranges, RangeMarks ties
 * findings of the report to pairs of addresses, and MakeScale gives each address in use a height.
 * MemoryMapHtml calls them in that order and places the labels before it writes the picture, whose
 * height depends on them. A range whose fields are absent keeps its column and its table row but
 * gets no rectangle.
 */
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
  // Each level is checked before it is entered, so a report of another shape yields null instead
  // of an exception. The result points into the report, which must outlive it.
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
  // Id and name are set before anything can fail, so an unknown range can still be listed by name.
  LaunchRange range{id, name};
  uint64_t value = 0;
  if (data == nullptr || !report::HexField(*data, key, &value)) return range;
  range.known = range.sizeKnown = true;
  // With 0x8C000041 the top is 0x8C000000, bits 11:4 hold 4, the size is 4 MB and the base
  // 0x8BC00000.
  uint64_t top = value & topMask;
  range.size = ((value >> 4) & 0xFF) * kMiB;
  // A size above the top would take the unsigned subtraction below zero. The flag keeps such a
  // range out of the picture and the marks, while the table still lists it.
  range.wraps = range.size > top;
  range.base = top - range.size;
  return range;
}

LaunchRange PlainRange(const char* id, const char* name, const Json* data, const char* baseKey,
                       const char* sizeKey) {
  // Both fields are needed. The base may already be filled in when the size is missing, so callers
  // must ask known before they use it.
  LaunchRange range{id, name};
  if (data == nullptr || !report::HexField(*data, baseKey, &range.base) ||
      !report::HexField(*data, sizeKey, &range.size)) {
    return range;
  }
  range.known = range.sizeKnown = true;
  // An unsigned sum smaller than one of its parts has overflowed. A range ending exactly at 2^64
  // counts as wrapped too, since its sum is 0.
  range.wraps = range.base + range.size < range.base;
  return range;
}

// The first finding with this id supplies the message; without a match the caller's string stays
// as it was.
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

// The result refers into the vector, which must not grow or go while it is used. The fallback is
// static so that its reference stays valid as well.
const LaunchRange& Get(const std::vector<LaunchRange>& ranges, const std::string& id) {
  for (const LaunchRange& r : ranges) {
    if (r.id == id) return r;
  }
  static const LaunchRange kNone;
  return kNone;
}

// The one test for whether a range has a rectangle. MakeScale records both ends of such ranges,
// and later height lookups rely on that, so both sides must keep using this test.
bool Drawn(const LaunchRange& r) { return r.known && r.sizeKnown && r.size != 0 && !r.wraps; }

// The unit is added only when it divides evenly: 0x300000 gets (3 MB), 0x101000 gets (1028 KB),
// and 0x1001 stays plain hex.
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
  // Has an entry for each of the points. Looking up another address with operator[] would add it
  // at height 0, the very top.
  std::map<uint64_t, double> y;
  std::vector<std::pair<uint64_t, uint64_t>> breaks;  // (high, low) gaps drawn shortened
  double perByte = 0;  // pixels per byte where the picture is to scale
  double height = 0;
};

// Used as the margin above the highest address, where the range names stand, and again below the
// lowest.
constexpr double kTop = 20;
constexpr double kDrawnHeight = 420;  // what the covered addresses share
constexpr double kBreakHeight = 28;
constexpr double kMinSegment = 13;    // a small range stays visible, its addresses readable

// The ends of all ranges and marks cut the address space into segments, and each segment gets its
// own height. The set removes addresses that ranges share.
Scale MakeScale(const std::vector<LaunchRange>& ranges, const std::vector<RangeMark>& marks) {
  std::set<uint64_t> points;
  for (const LaunchRange& r : ranges) {
    if (Drawn(r)) {
      points.insert(r.base);
      points.insert(r.End());
    } else if (r.known && !r.sizeKnown) {
      // A range known only by its base still needs a height for its dashed line.
      points.insert(r.base);
    }
  }
  for (const RangeMark& m : marks) {
    // A mark can name the end of a range that is not drawn, one of size 0 for example, so its
    // addresses are added on their own.
    points.insert(m.low);
    points.insert(m.high);
  }
  Scale scale;
  // Read backwards, the set gives the highest address first, which is the top of the picture.
  scale.points.assign(points.rbegin(), points.rend());
  // As the ends of every drawn range are points, a segment lies wholly inside such a range or
  // wholly outside it. Testing one range at a time is therefore enough.
  auto covered = [&](uint64_t low, uint64_t high) {
    for (const LaunchRange& r : ranges) {
      if (Drawn(r) && r.base <= low && high <= r.End()) return true;
    }
    return false;
  };
  double coveredBytes = 0;
  for (size_t i = 0; i + 1 < scale.points.size(); ++i) {
    // Counting by segment, not by range, makes overlapping ranges count once.
    if (covered(scale.points[i + 1], scale.points[i])) {
      coveredBytes += static_cast<double>(scale.points[i] - scale.points[i + 1]);
    }
  }
  // With 6 MB covered, 420 pixels give 70 per MB. Zero stands for no drawn range at all and avoids
  // a division by zero.
  double perByte = coveredBytes > 0 ? kDrawnHeight / coveredBytes : 0;
  scale.perByte = perByte;
  double y = kTop;
  for (size_t i = 0; i < scale.points.size(); ++i) {
    scale.y[scale.points[i]] = y;
    if (i + 1 == scale.points.size()) break;
    uint64_t high = scale.points[i], low = scale.points[i + 1];
    double h = static_cast<double>(high - low) * perByte;
    // Only gaps are shortened, never a part of a range. At 70 pixels per MB a gap of 1 MB exceeds
    // the limit of 56 and shrinks to 28, while one of 512 KB keeps its 35.
    if (!covered(low, high) && (h > 2 * kBreakHeight || perByte == 0)) {
      scale.breaks.push_back({high, low});
      h = kBreakHeight;
    }
    // At 70 pixels per MB a segment of 64 KB would be about 4 pixels high and is raised to 13. The
    // picture can thus grow beyond kDrawnHeight.
    y += std::max(h, kMinSegment);
  }
  scale.height = y + kTop;
  return scale;
}

// A range whose height the minimum segment raised well above what its size
// gives at the picture's scale.
bool DrawnLargerThanScale(const Scale& scale, const LaunchRange& r) {
  // The range must be Drawn, as at() throws for an address without a height. A 64 KB range drawn
  // 13 pixels high for a scaled 4.4 is reported; differences within a tenth plus one pixel are
  // not.
  double drawn = scale.y.at(r.base) - scale.y.at(r.End());
  double scaled = static_cast<double>(r.size) * scale.perByte;
  return drawn > scaled * 1.1 + 1;
}

// Rounds to the nearest whole number, halves away from zero: 12.5 gives 13 and -12.5 gives -13.
// The cast alone would cut towards zero.
std::string Num(double v) {
  std::ostringstream out;
  out << static_cast<long long>(v + (v < 0 ? -0.5 : 0.5));
  return out.str();
}

constexpr double kWidth = 1366;
constexpr double kColumn = 96;
constexpr double kColumnGap = 8;
constexpr double kMarkStep = 16;     // one bracket per mark, side by side
constexpr double kLeaderRun = 36;    // room for the leader lines to slant
// The labels are 11 px monospace (the page's style); a glyph there is 0.6 em
// wide, its line 1.17 em high. Estimates stay on the safe side.
constexpr double kCharWidth = 7;
constexpr double kLineHeight = 14;
constexpr double kAscent = 11;       // from a label's top to its first baseline
constexpr double kLabelGap = 4;

// Columns count from 0 and are 104 pixels apart. Column 5 is the first position after the five
// ranges, which MemoryMapHtml uses as the end of the columns.
double ColumnX(double left, size_t column) {
  return left + static_cast<double>(column) * (kColumn + kColumnGap);
}

// The keys are the ids LaunchRanges hands out; an id without an entry is drawn grey.
const char* Fill(const std::string& id) {
  static const std::map<std::string, const char*> kFills = {
      {"tseg", "#d9d9d9"}, {"mc-dpr", "#9ecae1"}, {"qel-dpr", "#6baed6"}, {"heap", "#a1d99b"},
      {"sinit", "#fdae6b"}};
  auto it = kFills.find(id);
  return it == kFills.end() ? "#ccc" : it->second;
}

// Text broken at spaces into lines of at most `chars` characters; a word
// longer than that is cut.
std::vector<std::string> Wrap(const std::string& text, size_t chars) {
  // The lower bound also keeps the cutting loop finite: with a length of 0 it would take nothing
  // off the word and never end.
  chars = std::max<size_t>(chars, 8);
  std::vector<std::string> lines;
  std::string line;
  // Reading by words turns each run of blanks or line ends into a single blank.
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    // A word of 20 letters at a width of 8 gives two full lines; the remaining 4 letters go on as
    // an ordinary word.
    while (word.size() > chars) {
      if (!line.empty()) lines.push_back(line), line.clear();
      lines.push_back(word.substr(0, chars));
      word.erase(0, chars);
    }
    if (word.empty()) continue;
    if (line.empty()) {
      line = word;
    } else if (line.size() + 1 + word.size() <= chars) {
      line += " " + word;
    } else {
      lines.push_back(line);
      line = word;
    }
  }
  // Even an empty text yields one line, so each label has a height.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// A label in the column right of the brackets, tied by a leader line to the
// address it speaks of.
struct Callout {
  double anchorX = 0, anchorY = 0;  // where the leader leaves the drawing
  std::vector<std::string> lines;
  double top = 0;                   // placed
  std::string svg;                  // the label and its leader, once placed
};

// Labels in the order of their anchors, top down, each below the previous
// one's box: boxes never meet, and leaders that keep this order never cross.
double PlaceCallouts(std::vector<Callout*>& callouts) {
  // Only the pointers are sorted, so the callers' arrays keep their pairing by index. Labels with
  // equal anchors stay in the order they were added.
  std::stable_sort(callouts.begin(), callouts.end(),
                   [](const Callout* a, const Callout* b) { return a->anchorY < b->anchorY; });
  double next = 2;
  for (Callout* c : callouts) {
    double height = kLineHeight * static_cast<double>(c->lines.size());
    // A label is wanted with its first line centred on the anchor, but not above the end of the
    // previous box. For one-line labels at 100 and 105 the first starts at 93 and the second at
    // 111, not 98.
    c->top = std::max(c->anchorY - kLineHeight / 2, next);
    next = c->top + height + kLabelGap;
  }
  return next;
}

// The label must have been placed by PlaceCallouts, as c.top is used for both the text and the
// leader. The leader runs level to commonX and only then slants to the label.
std::string CalloutSvg(const Callout& c, const char* cls, const char* colour, double commonX, double labelX) {
  std::ostringstream out;
  double labelY = c.top + kLineHeight / 2;
  out << "<path class=\"leader\" d=\"M" << Num(c.anchorX) << " " << Num(c.anchorY) << " H" << Num(commonX)
      << " L" << Num(labelX - 3) << " " << Num(labelY) << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1\"/>";
  out << "<text class=\"" << cls << "\" fill=\"" << colour << "\" x=\"" << Num(labelX) << "\" y=\"" << Num(c.top + kAscent) << "\">";
  for (size_t i = 0; i < c.lines.size(); ++i) {
    if (c.lines.size() == 1) {
      out << Escape(c.lines[i]);
    } else {
      // Each line repeats x, or it would start where the previous one ended. The first has no dy
      // because the text element already sets its baseline.
      out << "<tspan x=\"" << Num(labelX) << "\"" << (i == 0 ? "" : " dy=\"" + Num(kLineHeight) + "\"") << ">"
          << Escape(c.lines[i]) << "</tspan>";
    }
  }
  out << "</text>";
  return out.str();
}

}  // namespace

// All five ranges are returned in every case and in this order. The picture's columns follow it,
// and the overlap rectangle counts on the heap and SINIT being columns 3 and 4.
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
      // A TsegBase of 0x7B000001 and an end of 0x7B800001 give the base 0x7B000000 and a size of 8
      // MB.
      end &= ~1ull;
      // Compared before subtracting, since the difference is unsigned. endBelowBase lets the table
      // tell an unusable end from one the report does not hold.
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

// Apart from the overlap, no rule is checked again here: a mark appears when the report holds the
// finding and the addresses it speaks of are known. The order of the marks is the order of their
// brackets, left to right.
std::vector<RangeMark> RangeMarks(const Json& report, const std::vector<LaunchRange>& ranges) {
  const LaunchRange& tseg = Get(ranges, "tseg");
  const LaunchRange& mcDpr = Get(ranges, "mc-dpr");
  const LaunchRange& dpr = Get(ranges, "qel-dpr");
  const LaunchRange& heap = Get(ranges, "heap");
  const LaunchRange& sinit = Get(ranges, "sinit");
  std::vector<RangeMark> marks;
  // The two addresses may come in either order. They may also be equal, which gives a mark without
  // height.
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
  // Only the base of TSEG is used, so this works without knowing its size.
  add("dpr-top-tseg", "errors.0x200000", dpr.known && tseg.known && !dpr.wraps, dpr.End(), tseg.base);
  add("heap-below-dpr-top", "errors2.0x400000", heap.known && dpr.known && !heap.wraps && !dpr.wraps,
      heap.End(), dpr.End());
  // Whether the heap wraps does not matter here, as only its base is used. The same holds for
  // SINIT in the next mark.
  add("sinit-below-heap", "errors2.0x200000", sinit.known && heap.known && !sinit.wraps, sinit.End(),
      heap.base);
  add("mvmm-room", "errors2.0x800000", dpr.known && sinit.known && !dpr.wraps, dpr.base, sinit.base);
  if (Drawn(heap) && Drawn(sinit)) {
    // The common part runs from the higher base to the lower end. Ranges that merely touch give
    // low == high and no mark. This one follows from the addresses alone, without a finding in the
    // report.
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
  // The marks have to exist by now because their addresses become points of the scale. Each height
  // looked up below is that of such a point.
  Scale scale = MakeScale(ranges, marks);
  // The address axis as wide as its longest address.
  size_t addressChars = 10;
  for (uint64_t point : scale.points) addressChars = std::max(addressChars, HexText(point).size());
  // With ten-character addresses the columns start at 90 and end at 610.
  const double left = 4 + kCharWidth * static_cast<double>(addressChars) + 16;
  const double columnsEnd = ColumnX(left, 5);
  // Each mark a bracket of its own beside the columns, then the labels'
  // column; leaders leave the drawing at commonX.
  const double commonX = columnsEnd + 10 + kMarkStep * static_cast<double>(marks.size());
  const double labelX = commonX + kLeaderRun;
  // With columns ending at 610 and no marks, labelX is 656 and a line holds 100 characters. Each
  // mark moves the labels 16 pixels to the right and so shortens their lines.
  const size_t labelChars = static_cast<size_t>((kWidth - 8 - labelX) / kCharWidth);

  // Given their full size at once: callouts keeps pointers to the elements, which must not move.
  std::vector<Callout> markCallouts(marks.size()), gapCallouts(scale.breaks.size());
  Callout tsegCallout;
  std::vector<Callout*> callouts;
  for (size_t i = 0; i < marks.size(); ++i) {
    double top = scale.y[marks[i].high], bottom = scale.y[marks[i].low];
    // The last 6 pixels reach the upright stroke of the bracket, where the leader starts.
    markCallouts[i].anchorX = columnsEnd + 10 + kMarkStep * static_cast<double>(i) + 6;
    markCallouts[i].anchorY = (top + bottom) / 2;
    markCallouts[i].lines = Wrap(marks[i].text, labelChars);
    callouts.push_back(&markCallouts[i]);
  }
  for (size_t i = 0; i < scale.breaks.size(); ++i) {
    const auto& [high, low] = scale.breaks[i];
    gapCallouts[i].anchorX = columnsEnd;
    gapCallouts[i].anchorY = (scale.y[high] + scale.y[low]) / 2;
    gapCallouts[i].lines = Wrap("gap of " + SizeText(high - low) + " not to scale", labelChars);
    callouts.push_back(&gapCallouts[i]);
  }
  const LaunchRange& tseg = Get(ranges, "tseg");
  // True for a TSEG whose end is absent or not above its base: it has a height but no rectangle.
  const bool tsegLine = tseg.known && !Drawn(tseg) && scale.y.count(tseg.base) != 0;
  if (tsegLine) {
    tsegCallout.anchorX = columnsEnd;
    tsegCallout.anchorY = scale.y[tseg.base];
    tsegCallout.lines = Wrap("TSEG base " + HexText(tseg.base), labelChars);
    callouts.push_back(&tsegCallout);
  }
  const double labelsEnd = PlaceCallouts(callouts);

  std::vector<bool> larger(ranges.size(), false);
  bool anyLarger = false;
  for (size_t i = 0; i < ranges.size(); ++i) {
    // Drawn has to be asked first, because the scale comparison throws for a range without
    // heights.
    larger[i] = Drawn(ranges[i]) && DrawnLargerThanScale(scale, ranges[i]);
    anyLarger = anyLarger || larger[i];
  }
  // Labels pushed down by their neighbours can end below the lowest address, and the picture grows
  // to hold them.
  double height = std::max(scale.height, labelsEnd + 8);
  // Taken before the height grows, so the legend lies in the strip added on the next line.
  const double legendY = height + 4;
  if (anyLarger) height += 22;

  std::ostringstream svg;
  svg << "<svg id=\"memory-map-picture\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(kWidth)
      << "\" height=\"" << Num(height) << "\" viewBox=\"0 0 " << Num(kWidth) << " " << Num(height)
      << "\" role=\"img\" aria-label=\"Launch ranges, highest address at the top\">\n";
  // Address axis.
  for (uint64_t point : scale.points) {
    double y = scale.y[point];
    // y is the baseline of SVG text; 4 pixels further down, the address sits about level with its
    // line.
    svg << "<text class=\"address\" x=\"4\" y=\"" << Num(y + 4) << "\">" << HexText(point) << "</text>\n";
    svg << "<line x1=\"" << Num(left - 6) << "\" x2=\"" << Num(columnsEnd) << "\" y1=\"" << Num(y)
        << "\" y2=\"" << Num(y) << "\" stroke=\"#ddd\"/>\n";
  }
  for (size_t i = 0; i < scale.breaks.size(); ++i) {
    const auto& [high, low] = scale.breaks[i];
    double mid = (scale.y[high] + scale.y[low]) / 2;
    // The zigzag is 8 pixels high, so starting 4 above the middle centres it in the gap.
    svg << "<g class=\"gap-break\"><path d=\"M" << Num(left) << " " << Num(mid - 4);
    for (double x = left; x < columnsEnd; x += 12) svg << " l6 8 l6 -8";
    svg << "\" stroke=\"#888\" fill=\"none\"/>"
        << CalloutSvg(gapCallouts[i], "gap-label", "#666", commonX, labelX) << "</g>\n";
  }
  size_t column = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const LaunchRange& r = ranges[i];
    double x = ColumnX(left, column++);
    svg << "<text class=\"range-name\" x=\"" << Num(x) << "\" y=\"12\">" << Escape(r.name)
        << (larger[i] ? " *" : "") << "</text>\n";
    // The name is already written and the column counted, so a range without a rectangle leaves
    // its column empty and the others stay in place.
    if (!Drawn(r)) continue;
    // Heights grow downwards, so the end of a range is its upper edge.
    double top = scale.y[r.End()], bottom = scale.y[r.base];
    svg << "<rect class=\"range\" data-range=\"" << r.id << "\" x=\"" << Num(x) << "\" y=\"" << Num(top) << "\" width=\"" << Num(kColumn) << "\" height=\""
        << Num(std::max(bottom - top, 1.0)) << "\" fill=\"" << Fill(r.id) << "\" stroke=\"#333\"" << (larger[i] ? " data-larger=\"1\"" : "") << "><title>"
        << Escape(r.name) << ": base " << HexText(r.base) << ", size " << SizeText(r.size) << ", end "
        << HexText(r.End()) << (larger[i] ? " (drawn larger than its scale)" : "") << "</title></rect>\n";
  }
  if (tsegLine) {
    double y = scale.y[tseg.base];
    svg << "<g class=\"range-line\" data-range=\"tseg\"><line x1=\"" << Num(left - 6) << "\" x2=\""
        << Num(columnsEnd) << "\" y1=\"" << Num(y) << "\" y2=\"" << Num(y)
        << "\" stroke=\"#555\" stroke-width=\"2\" stroke-dasharray=\"6 3\"/>"
        << CalloutSvg(tsegCallout, "tseg-label", "#333", commonX, labelX) << "</g>\n";
  }
  for (size_t i = 0; i < marks.size(); ++i) {
    const RangeMark& m = marks[i];
    double top = scale.y[m.high], bottom = scale.y[m.low];
    double markX = columnsEnd + 10 + kMarkStep * static_cast<double>(i);
    svg << "<g class=\"mark\" data-relation=\"" << m.relation << "\"";
    if (!m.finding.empty()) svg << " data-finding=\"" << Escape(m.finding) << "\"";
    svg << "><title>" << Escape(m.text) << "</title>";
    if (m.relation == "overlap") {
      // Covers columns 3 and 4, the heap and SINIT, with the space between them: 2 * 96 + 8 = 200
      // pixels.
      svg << "<rect class=\"mark\" x=\"" << Num(ColumnX(left, 3)) << "\" y=\"" << Num(top) << "\" width=\""
          << Num(2 * kColumn + kColumnGap) << "\" height=\"" << Num(std::max(bottom - top, 2.0))
          << "\" stroke-dasharray=\"4 2\"/>";
    }
    // The stroke goes 6 pixels out, down and back, open towards the columns. When both addresses
    // are the same, 2 pixels are added so that the bracket can still be seen.
    svg << "<path class=\"mark bracket\" d=\"M" << Num(markX) << " " << Num(top) << " h6 V"
        << Num(bottom + (bottom == top ? 2 : 0)) << " h-6\"/>"
        << CalloutSvg(markCallouts[i], "mark-label", "#d00", commonX, labelX) << "</g>\n";
  }
  if (anyLarger) {
    svg << "<text class=\"legend\" x=\"4\" y=\"" << Num(legendY + kAscent) << "\">* drawn larger than its scale, "
        << "so that it stays readable</text>\n";
  }
  svg << "</svg>\n";

  std::ostringstream out;
  out << "<div class=\"memory-map\">\n" << svg.str();
  out << "<table class=\"ranges\">\n<thead><tr><th>Range</th><th>Base</th><th>Size</th><th>End</th><th>Note</th>"
         "</tr></thead>\n<tbody>\n";
  // Each branch must fill the same five cells. The last one says why a range is missing from the
  // picture.
  for (const LaunchRange& r : ranges) {
    out << "<tr data-range=\"" << r.id << "\"><td>" << Escape(r.name) << "</td>";
    if (!r.known) {
      out << "<td></td><td></td><td></td><td>not in the report</td></tr>\n";
      continue;
    }
    out << "<td>" << HexText(r.base) << "</td>";
    // Only TSEG can get here; the other ranges have their base and size known together or not at
    // all.
    if (!r.sizeKnown) {
      out << "<td></td><td></td><td>"
          << (r.endBelowBase ? "the register where it ends (B0:D0:F0 0xB4) does not lie above its base"
                             : "the report holds the base register only")
          << "</td></tr>\n";
      continue;
    }
    // A wrapped range shows no end, as its arithmetic has left the address space. A size of 0 is
    // listed with its addresses and a note.
    out << "<td>" << SizeText(r.size) << "</td><td>" << (r.wraps ? "" : HexText(r.End())) << "</td><td>"
        << (r.wraps ? "base and size pass the top of the address space"
                    : r.size == 0 ? "not programmed (size 0)" : "")
        << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
  if (!marks.empty()) {
    out << "<ul class=\"relations\">\n";
    for (const RangeMark& m : marks) {
      // The relation is one of the fixed words from RangeMarks and needs no escaping; the text can
      // come from the report and does.
      out << "<li data-relation=\"" << m.relation << "\">" << Escape(m.text) << " (" << HexText(m.low) << " to "
          << HexText(m.high) << ")</li>\n";
    }
    out << "</ul>\n";
  }
  out << "</div>\n";
  return out.str();
}

}  // namespace q64::host::html
