// The `qel:` and `heap:` sections of a profile: the QEL public registers by
// name, and a builder for the four QEL heap tables. Both become memory
// regions of the profile, so the program's reads see the same bytes
// wherever it reads them.
#pragma once

#include <string>

#include "platforms/profile/Profile.h"
#include "platforms/profile/YamlTree.h"

namespace q64::sim {

// Loads `qel:` after `memory:` (a memory region over the same bytes is an
// error) and before `heap:`.
void LoadQel(const yaml::Node& node, Profile& profile);
// Loads `heap:`; the tables are placed at the HEAP.BASE that `qel:` gave.
void LoadHeap(const yaml::Node& node, Profile& profile, const std::string& baseDirectory);

}  // namespace q64::sim
