/*
 * Checks that LoadDmarStructures turns a YAML list of remapping entries into the right bytes, and
 * that bad entries are refused with their line. The expected bytes come from the separate test
 * builder, so the two must agree on layout, lengths and defaults. Only the structures are
 * compared, since the loader's result has no table header.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acpi/DmarBuilder.h"
#include "platforms/profile/Profile.h"
#include "platforms/profile/ProfileDmar.h"

namespace q64::sim {
namespace {

using test::Bytes;
using test::Endpoint;
using test::ScopeSpec;

// The structures part of a DMAR built by the test builder.
Bytes StructuresOf(const test::DmarBuilder& builder) {
  Bytes table = builder.Build();
  // The structures follow the 36-byte ACPI header and 12 bytes of the DMAR's own fields.
  return Bytes(table.begin() + 48, table.end());
}

Bytes Load(const std::string& yaml) { return LoadDmarStructures(yaml::Load(yaml), "<test>", ""); }

TEST(ProfileDmar, StructuresFromFields) {
  test::DmarBuilder expected;
  expected.Drhd(0, 0xFED90000, {Endpoint(2, 0), Endpoint(2, 1)});
  expected.Drhd(1, 0xFED91000, {ScopeSpec{3, {{0x1E, 7}}, 8, 0xF0, std::nullopt}});
  // The 12 replaces the length of the second scope, which would be 8: six fixed bytes and one path
  // pair. The call passes no base or limit, so those in the YAML have to match what the builder
  // fills in.
  expected.Rmrr({Endpoint(0x14, 0), ScopeSpec{1, {{0x1A, 0}}, 0, 0, 12}});
  expected.Structure(2, {1, 0, 0, 0, 2, 8, 0, 0, 0, 0, 0x1C, 4});
  // After four reserved bytes comes the base 0xFED91000 as eight little-endian bytes, then the
  // proximity domain as four.
  expected.Structure(3, {0, 0, 0, 0, 0, 0x10, 0xD9, 0xFE, 0, 0, 0, 0, 3, 0, 0, 0});
  expected.Structure(4, {0, 0, 0, 5, 'A', 'B', 0});
  // A type without a name takes its body as raw hex, and a given length is written even when it
  // disagrees with the body's size.
  expected.Structure(9, {0xAA, 0xBB}, 0);
  Bytes got = Load(R"(
- type: drhd
  flags: 0
  base: 0xFED90000
  scopes:
    - {type: endpoint, path: [[2, 0]]}
    - {type: endpoint, path: [[2, 1]]}
- type: drhd
  flags: 1
  base: 0xFED91000
  scopes: [{type: ioapic, enumeration-id: 8, start-bus: 0xF0, path: [[0x1E, 7]]}]
- type: rmrr
  base: 0x7C000000
  limit: 0x7C7FFFFF
  scopes:
    - {type: endpoint, path: [[0x14, 0]]}
    - {type: 1, length: 12, path: [[0x1A, 0]]}
- type: atsr
  flags: 1
  scopes: [{type: bridge, path: [[0x1C, 4]]}]
- {type: rhsa, base: 0xFED91000, proximity-domain: 3}
- {type: andd, device-number: 5, object-name: AB}
- type: 9
  length: 0
  body: {hex: 'AA BB'}
)");
  Bytes want = StructuresOf(expected);
  // This has to stop the test on a mismatch, because the loop below indexes both arrays by the
  // size of the first.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "byte " << i;
}

TEST(ProfileDmar, RejectsBadEntriesWithTheirLine) {
  struct BadCase {
    std::string yaml;
    std::string message;
  };
  const std::vector<BadCase> cases = {
      {"- {type: drhd}\n", "<test>:1: remapping entry needs 'base'"},
      {"- {type: drhd, base: 1, colour: 2}\n", "<test>:1: unknown key 'colour' in remapping entry"},
      {"- {type: dhrd, base: 1}\n",
       "<test>:1: 'type' must be one of drhd, rmrr, atsr, rhsa, andd or a number"},
      {"- type: drhd\n  base: 1\n  scopes: [{type: endpoint, path: [[32, 0]]}]\n",
       "<test>:3: number 32 is out of range 0x0 to 0x1F"},
      {"- type: drhd\n  base: 1\n  scopes: [{type: endpoint, path: [2]}]\n",
       "<test>:3: a path entry is a pair [device, function]"},
      {"- {type: rmrr, base: 1, limit: 2, length: 0x10000}\n",
       "<test>:1: 'length': number 0x10000 is out of range 0x0 to 0xFFFF"},
      {"type: drhd\n", "<test>:1: 'remapping' must be a list"},
  };
  for (const BadCase& c : cases) {
    try {
      Load(c.yaml);
      ADD_FAILURE() << "accepted: " << c.yaml;
    } catch (const ProfileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.yaml;
    }
  }
}

}  // namespace
}  // namespace q64::sim
