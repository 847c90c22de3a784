/*
 * Holds the state of the profile load under way behind one thread-local pointer that
 * ProfileLoadScope sets and clears. While it is set, ChargeBytes adds to a running total and
 * FindOverlappingRegion keeps an index of the regions by address. With no load under way the
 * default options apply, nothing is counted, and overlaps are found by a walk over the regions.
 */
#include "platforms/profile/ProfileLoadState.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace q64::sim {
namespace {

struct LoadState {
  LoadOptions options;
  uint64_t charged = 0;
  const Profile* indexedProfile = nullptr;
  size_t indexed = 0;  // regions of profile.Memory indexed
  // While regions come in ascending order (as a capture writes them) a
  // sorted list, then a tree: base -> index in profile.Memory.
  std::vector<std::pair<uint64_t, size_t>> ascending;
  // Not empty once a region came out of order; from then until a reset, ascending stays empty and
  // lookups use the tree.
  std::multimap<uint64_t, size_t> byBase;
};

thread_local LoadState* current = nullptr;

const LoadOptions kDefaults{};

// Two ranges with inclusive ends meet when each starts no later than the other ends. Regions must
// hold at least one byte, or size() - 1 wraps.
const MemoryRegion* LinearSearch(const Profile& profile, uint64_t base, uint64_t last) {
  for (const MemoryRegion& other : profile.Memory) {
    uint64_t otherLast = other.Base + (other.Bytes.size() - 1);
    if (base <= otherLast && other.Base <= last) return &other;
  }
  return nullptr;
}

}  // namespace

ProfileLoadScope::ProfileLoadScope(const LoadOptions& options) {
  current = new LoadState;
  current->options = options;
}

// Runs on a throw too, so a failed load leaves no state behind.
ProfileLoadScope::~ProfileLoadScope() {
  delete current;
  current = nullptr;
}

const LoadOptions& CurrentLoadOptions() { return current ? current->options : kDefaults; }

void ChargeBytes(uint64_t count, const std::string& file, int line, const std::string& what) {
  if (current == nullptr) return;
  // charged never exceeds the budget, so this subtraction cannot wrap, while charged + count could
  // for a huge count.
  if (count > kProfileByteBudget - current->charged) {
    throw ProfileError(file, line,
                       what + " brings the bytes the profile asks for past its budget of " +
                           std::to_string(kProfileByteBudget >> 20) + " MiB (" +
                           std::to_string(current->charged) + " bytes before it, " +
                           std::to_string(count) + " more)");
  }
  current->charged += count;
}

uint64_t ChargedBytes() { return current ? current->charged : 0; }

const MemoryRegion* FindOverlappingRegion(const Profile& profile, uint64_t base, uint64_t last) {
  if (current == nullptr) return LinearSearch(profile, base, last);
  LoadState& s = *current;
  // Another profile, or one whose list shrank, makes the index stale, so it is rebuilt from the
  // first region.
  if (s.indexedProfile != &profile || s.indexed > profile.Memory.size()) {
    s.indexedProfile = &profile;
    s.indexed = 0;
    s.ascending.clear();
    s.byBase.clear();
  }
  for (; s.indexed < profile.Memory.size(); ++s.indexed) {
    uint64_t regionBase = profile.Memory[s.indexed].Base;
    if (s.byBase.empty() && (s.ascending.empty() || s.ascending.back().first <= regionBase)) {
      s.ascending.emplace_back(regionBase, s.indexed);
      continue;
    }
    if (s.byBase.empty()) {
      s.byBase.insert(s.ascending.begin(), s.ascending.end());
      s.ascending.clear();
    }
    s.byBase.emplace(regionBase, s.indexed);
  }
  // Regions already placed do not overlap one another, so only the last
  // one starting at or below last can reach base.
  size_t index;
  if (s.byBase.empty()) {
    // Finds the first base above last; the entry before it is the candidate. With regions of
    // 0x1000 bytes at 0x1000 and 0x3000, a query for [0x1800, 0x27FF] picks the first, which ends
    // at 0x1FFF and so overlaps.
    auto it = std::upper_bound(s.ascending.begin(), s.ascending.end(), last,
                               [](uint64_t value, const std::pair<uint64_t, size_t>& entry) {
                                 return value < entry.first;
                               });
    if (it == s.ascending.begin()) return nullptr;
    index = std::prev(it)->second;
  } else {
    auto it = s.byBase.upper_bound(last);
    if (it == s.byBase.begin()) return nullptr;
    index = std::prev(it)->second;
  }
  const MemoryRegion& other = profile.Memory[index];
  uint64_t otherLast = other.Base + (other.Bytes.size() - 1);
  return otherLast >= base ? &other : nullptr;
}

std::string LineRef(int line) {
  if (line < 0) return "line " + std::to_string(-line) + " of the reference profile";
  return "line " + std::to_string(line);
}

}  // namespace q64::sim
