// What a whole run does to the chipset and with the DMAR copy.
#include <gtest/gtest.h>

#include <vector>

#include "platforms/profile/Profile.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

TEST(DriverChipset, ReferenceRunWritesOnlyThePchIndexAndReleasesTheDmarCopy) {
  sim::SimPlatform platform(sim::LoadReferenceProfile());
  sim::RunResult result = test::RunProgram(platform, {"-c:C"});
  EXPECT_EQ(result.ending, sim::RunResult::Ending::Returned);
  std::vector<sim::WriteRecord> pci;
  for (const sim::WriteRecord& w : platform.Writes()) {
    if (w.target == sim::WriteRecord::Target::Pci) pci.push_back(w);
  }
  constexpr uint64_t kPchIndex = 31 << 15 | 0xE4;
  ASSERT_EQ(pci.size(), 2u);
  EXPECT_EQ(pci[0].address, kPchIndex);
  EXPECT_EQ(pci[0].value, 0u);
  EXPECT_EQ(pci[1].address, kPchIndex);
  EXPECT_EQ(pci[1].value, 4u);
  EXPECT_EQ(platform.PciConfigRead32(0, 31, 0, 0xE4), 4u);
  // The DMAR copy was made and given back.
  EXPECT_GE(platform.AllocationCount(), 1u);
  EXPECT_EQ(platform.OutstandingAllocations(), 0u);
  EXPECT_TRUE(platform.Faults().empty());
}

}  // namespace
}  // namespace q64
