// Every message row a run can report names the section whose data its check
// judges, so that a report's consumer never meets a finding without one.
#include "report/FindingSections.h"

#include <gtest/gtest.h>

#include <string>

#include "report/Results.h"

namespace q64 {
namespace {

TEST(FindingSections, EveryMessageRowHasASection) {
  const std::string keys = " processors chipset launch_registers heap tpm pcr_replay acm dmar ";
  struct List {
    ResultMask mask;
    MessageTable table;
  };
  const List lists[] = {{ResultMask::Warnings, WarningsTable()},
                        {ResultMask::Errors, ErrorsTable()},
                        {ResultMask::Errors2, Errors2Table()},
                        {ResultMask::Information, InformationTable()}};
  for (const List& list : lists) {
    for (size_t i = 0; i < list.table.Count; ++i) {
      const uint64_t bit = list.table.Rows[i].Bit;
      const char* section = FindingSection(list.mask, bit);
      ASSERT_NE(section, nullptr) << static_cast<int>(list.mask) << " bit 0x" << std::hex << bit;
      EXPECT_NE(keys.find(std::string(" ") + section + " "), std::string::npos) << section;
    }
  }
}

}  // namespace
}  // namespace q64
