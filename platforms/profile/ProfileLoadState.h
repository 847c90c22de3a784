// What one profile load keeps beside the profile it builds: the host's
// options, the byte budget every byte the profile asks for is counted
// against, and the memory regions placed so far, ordered by address so that
// an overlap is found among neighbours.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platforms/profile/Profile.h"

namespace q64::sim {

// The whole profile may ask for this many bytes: contents, built tables,
// the heap, ACM images, TPM data, all copies counted (docs/profile.md).
inline constexpr uint64_t kProfileByteBudget = 64ull << 20;
// A profile or capture file may hold this many bytes of text.
inline constexpr uint64_t kMaxProfileText = 64ull << 20;

// Present for the length of one LoadProfileText; loads do not nest.
class ProfileLoadScope {
 public:
  explicit ProfileLoadScope(const LoadOptions& options);
  ~ProfileLoadScope();
  ProfileLoadScope(const ProfileLoadScope&) = delete;
  ProfileLoadScope& operator=(const ProfileLoadScope&) = delete;
};

// The options of the load under way (the defaults outside a load).
const LoadOptions& CurrentLoadOptions();

// Counts count more bytes against the budget; past it, a ProfileError at
// line names what asked for them.
void ChargeBytes(uint64_t count, const std::string& file, int line, const std::string& what);

// The bytes counted so far in this load (0 outside a load).
uint64_t ChargedBytes();

// A region of profile.Memory that holds any address of [base, last], or
// null. Regions are only ever appended to profile.Memory during a load; the
// ones appended since the last call are indexed first.
const MemoryRegion* FindOverlappingRegion(const Profile& profile, uint64_t base, uint64_t last);

// "line 12", or for an item taken from the reference through base:
// (stored with its line negated) "line 12 of the reference profile".
std::string LineRef(int line);

}  // namespace q64::sim
