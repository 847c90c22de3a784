// The processor tests on hand-made Processor tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cpu/Processors.h"
#include "support/HostProcessorTable.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// Runs CheckProcessors on hand-made tables and compares the error and warning masks it leaves.
// Ready supplies a record that sets no bit, Check fills a table with such records and then lets
// the case alter them, and EveryBit walks the list of cases. Because the starting table is quiet,
// a bit in the result comes from the alteration, so a newly tested field needs a passing value in
// Ready too. The last test calls CheckProcessors itself, since it has to start from masks that are
// not empty.
ProcessorRecord Ready(uint64_t signature = 0x506E3) {
  ProcessorRecord r{};
  r.Signature = signature;
  r.MicrocodeRevision = 0xD6;
  r.SmxSupported = 1;
  r.FeatureControl = 0xFF07;
  r.FcLock = r.FcVmxInSmx = r.FcVmxOutsideSmx = 1;
  r.FcSenterLocalEnables = 0x7F;
  r.FcSenterGlobalEnable = 1;
  r.CtrlSts = 1;
  return r;
}

// Cases are filled by position, so the order of the members matters: the first number after the
// lambda is errors, then warnings, then ilp. A case that stops early expects no bits and has its
// ILP at 0.
struct Case {
  const char* name;
  uint64_t count = 3;
  std::function<void(test::HostProcessorTable&)> change;
  uint64_t errors = 0;
  uint64_t warnings = 0;
  uint64_t ilp = 0;
};

CheckResults Check(const Case& k) {
  test::HostProcessorTable table(k.count, k.ilp);
  for (uint64_t i = 0; i < k.count; ++i) table[i] = Ready();
  // An ILP numbered at or beyond the count is missed by the loop. With count 2 and ilp 5, records
  // 0, 1 and 5 are made ready.
  if (k.ilp >= k.count) table[k.ilp] = Ready();
  // Runs after the filling, so that the case's values win over those of Ready; nullptr leaves the
  // table as it is.
  if (k.change) k.change(table);
  auto platform = test::MakePlatform();
  CheckResults results{};
  CheckProcessors(*platform, table.table(), results);
  return results;
}

TEST(CheckProcessors, EveryBit) {
  const Case cases[] = {
      {"ready processors set nothing", 3, nullptr},
      {"single processor: no neighbours to compare", 1, nullptr},
      {"no SMX", 3, [](test::HostProcessorTable& t) { t[2].SmxSupported = 0; }, 0x2},
      {"not locked", 3, [](test::HostProcessorTable& t) { t[1].FcLock = 0; }, 0x4},
      {"no VMX inside SMX", 3, [](test::HostProcessorTable& t) { t[0].FcVmxInSmx = 0; }, 0x4},
      {"no VMX outside SMX", 3, [](test::HostProcessorTable& t) { t[0].FcVmxOutsideSmx = 0; }, 0x4},
      {"one local enable clear", 3,
       [](test::HostProcessorTable& t) { t[1].FcSenterLocalEnables = 0x7B; }, 0x40},
      {"global enable clear", 3, [](test::HostProcessorTable& t) { t[1].FcSenterGlobalEnable = 0; },
       0x40},
      {"feature control A B A: the first pair differs", 3,
       [](test::HostProcessorTable& t) { t[1].FeatureControl = 0xFF05; }, 0x8},
      {"feature control differs only between the last pair", 3,
       [](test::HostProcessorTable& t) { t[2].FeatureControl = 0x1FF07; }, 0x8},
      {"microcode differs", 3, [](test::HostProcessorTable& t) { t[2].MicrocodeRevision = 0xD4; },
       0x20},
      {"QEL_CTRL_STS unlocked", 3, [](test::HostProcessorTable& t) { t[0].CtrlSts = 0xFE; }, 0x80},
      {"outside the control-status group the lock is not tested", 3,
       [](test::HostProcessorTable& t) {
         for (int i = 0; i < 3; ++i) t[i].Signature = 0x906E9, t[i].CtrlSts = 0;
       }},
      {"0x20652 with revision 7", 3,
       [](test::HostProcessorTable& t) {
         // All three records get the same revision, otherwise the comparison between neighbours
         // would add error 0x20 to the expected warning.
         for (int i = 0; i < 3; ++i) t[i].Signature = 0x20652, t[i].MicrocodeRevision = 7;
       },
       0, 0x10000},
      {"0x20652: only the low 16 bits of the revision count", 3,
       [](test::HostProcessorTable& t) {
         // 0x10007 has 7 in its low 16 bits and so warns like revision 7, although the whole
         // number is above 8.
         for (int i = 0; i < 3; ++i) t[i].Signature = 0x20652, t[i].MicrocodeRevision = 0x10007;
       },
       0, 0x10000},
      {"0x20652 with revision 8", 3,
       [](test::HostProcessorTable& t) {
         // Revision 8 is the first that no longer warns, which pins the limit between 7 and 8.
         for (int i = 0; i < 3; ++i) t[i].Signature = 0x20652, t[i].MicrocodeRevision = 8;
       }},
      {"another stepping of that model never warns", 3,
       [](test::HostProcessorTable& t) {
         for (int i = 0; i < 3; ++i) t[i].Signature = 0x20655, t[i].MicrocodeRevision = 0;
       }},
      {"a never filled record fails like a processor reporting zeros", 3,
       [](test::HostProcessorTable& t) { t[1] = ProcessorRecord{}; },
       0x2 | 0x4 | 0x8 | 0x20 | 0x40},
      {"the ILP beyond the count is not among the processors tested", 2,
       [](test::HostProcessorTable& t) { t[5].SmxSupported = 0; }, 0, 0, 5},
      {"MADT fallback: only the ILP, warnings 0x1, no comparison", 3,
       [](test::HostProcessorTable& t) {
         t.table().NoMpServices = 1;
         t.table().IlpIndex = 2;
         // The emptied records 0 and 1 would set several error bits if they were tested or
         // compared; the expected 0 shows that they are left out.
         t[0] = ProcessorRecord{};
         t[1] = ProcessorRecord{};
       },
       0, 0x1},
      {"MADT fallback still tests the ILP", 3,
       [](test::HostProcessorTable& t) {
         t.table().NoMpServices = 1;
         t.table().IlpIndex = 1;
         t[1].SmxSupported = 0;
       },
       0x2, 0x1},
      {"every one of many processors is tested and compared", 300,
       [](test::HostProcessorTable& t) { t[299].MicrocodeRevision = 1; }, 0x20},
      {"the last of many processors without SMX", 300,
       [](test::HostProcessorTable& t) { t[299].SmxSupported = 0; }, 0x2},
  };
  for (const Case& k : cases) {
    CheckResults r = Check(k);
    EXPECT_EQ(r.Errors, k.errors) << k.name;
    EXPECT_EQ(r.Warnings, k.warnings) << k.name;
    // The processor tests report through Errors and Warnings only; OR-ing the other three masks
    // checks in one step that each is still zero.
    EXPECT_EQ(r.Errors2 | r.HeapMask | r.Information, 0u) << k.name;
  }
}

TEST(CheckProcessors, BitsAlreadySetStaySet) {
  test::HostProcessorTable table(1);
  table[0] = Ready();
  auto platform = test::MakePlatform();
  // The first value is Warnings and the second Errors, as the expectations below show. The Errors
  // value lies above bit 31, so it would also be lost if the mask were cut to 32 bits.
  CheckResults results{0xF0, 0x1000000000, 0x1, 0x1, 0x1};
  CheckProcessors(*platform, table.table(), results);
  EXPECT_EQ(results.Errors, 0x1000000000u);
  EXPECT_EQ(results.Warnings, 0xF0u);
}

}  // namespace
}  // namespace q64
