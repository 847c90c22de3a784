/*
 * Checks the processors section of a profile in both directions: malformed texts must fail with a
 * message that carries file and line, and a valid one must expand into the flat processor list.
 * The rejection table feeds its texts through ErrorOf, which turns a thrown ProfileError into a
 * string for comparison. The copies test reads the loaded Profile directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms/profile/Profile.h"

namespace q64::sim {
namespace {

// An empty result means the text loaded. The expected messages in the table are non-empty, so a
// section that is wrongly accepted fails the comparison.
std::string ErrorOf(const std::string& yaml) {
  try {
    LoadProfileText(yaml, "p.yaml", "");
  } catch (const ProfileError& e) {
    return e.what();
  }
  return "";
}

TEST(ProfileProcessors, RejectsBadSections) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string message;  // a prefix of the error
  };
  const std::vector<Case> cases = {
      {"unknown key in an entry", "processors:\n  list:\n    - apic-id: 1\n      colour: 2\n",
       "p.yaml:4: unknown key 'colour' in processors entry"},
      {"APIC ID given twice", "processors:\n  list:\n    - apic-id: 1\n    - apic-id: 1\n",
       "p.yaml:4: APIC ID 0x1 given twice"},
      {"copies overlap the next entry",
       "processors:\n  list:\n    - apic-id: 0\n      copies: 3\n    - apic-id: 2\n",
       "p.yaml:5: APIC ID 0x2 given twice"},
      {"copies past APIC ID 0xFFFFFFFF", "processors:\n  list:\n    - apic-id: 0xFFFFFFFE\n      copies: 3\n",
       "p.yaml:3: APIC IDs of the copies run past 0xFFFFFFFF"},
      {"ILP not in the list", "processors:\n  ilp: 2\n  list:\n    - apic-id: 0\n    - apic-id: 1\n",
       "p.yaml:2: 'ilp': number 2 is out of range"},
      {"IA32_BIOS_SIGN_ID among the MSRs",
       "processors:\n  list:\n    - msrs:\n        0x8B: 0\n",
       "p.yaml:4: MSR 0x8B is given by 'microcode' and 'bios-sign-id'"},
      {"an MSR given twice", "processors:\n  list:\n    - msrs: {0x3A: 1, 58: 2}\n",
       "p.yaml:3: MSR 0x3A given twice"},
      {"a CPUID register beyond 32 bits", "processors:\n  list:\n    - cpuid-1: {eax: 0x100000000}\n",
       "p.yaml:3: 'eax': number 0x100000000 is out of range"},
      {"unknown CPUID register", "processors:\n  list:\n    - cpuid-7: {ebx: 1, esi: 2}\n",
       "p.yaml:3: unknown key 'esi' in cpuid-7"},
  };
  for (const Case& c : cases) {
    std::string error = ErrorOf(c.yaml);
    EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.name << ": " << error;
  }
}

TEST(ProfileProcessors, CopiesCountUp) {
  // The index in 'ilp' is checked against the expanded list: two entries are written, yet 2 is
  // valid because the copies fill indexes 0 to 2 with IDs 4, 5 and 6, and 0x20 follows at index 3.
  Profile p = LoadProfileText(
      "processors:\n  ilp: 2\n  list:\n    - apic-id: 4\n      copies: 3\n      microcode: 7\n"
      "    - apic-id: 0x20\n",
      "p.yaml", "");
  ASSERT_EQ(p.Processors.List.size(), 4u);
  EXPECT_EQ(p.Processors.List[2].ApicId, 6u);
  EXPECT_EQ(p.Processors.List[2].Microcode, 7u);
  EXPECT_EQ(p.Processors.List[3].ApicId, 0x20u);
  EXPECT_EQ(p.Processors.Ilp, 2u);
}

}  // namespace
}  // namespace q64::sim
