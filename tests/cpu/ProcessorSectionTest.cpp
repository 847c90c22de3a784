// The "CPU Information" section: block order, the lines that depend on the
// signature groups, and how values are printed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cpu/Processors.h"
#include "support/HostProcessorTable.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// Prints the section for a hand-made table and searches the resulting text for headings, lines and
// values. Table builds the records, Show prints them on a new platform and returns the transcript,
// and Count tells how often a line occurs. As each Show has its own platform, its text holds one
// printing only, and a test may change a record and call Show again. The launched flag puts a byte
// 01 at 0xFED30000, which limits the output to the ILP's block.
std::string Show(const ProcessorTable& table, bool launched = false) {
  auto platform = test::MakePlatform(std::string("format: 1\nmemory:\n  - base: 0xFED30000\n") +
                                     (launched ? "    hex: '01'\n" : "") + "    size: 0x1000\n");
  ShowProcessorSection(*platform, table);
  EXPECT_TRUE(platform->Faults().empty());
  return test::Transcript(*platform);
}

// Moves on by one character after each match, so overlapping matches would count separately. An
// empty result of the first find gives 0.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Gives record i the APIC ID 0x10 + i, so that a printed block can be traced to its record. Only
// records below count are filled; a test with an ILP beyond it sets that record itself.
std::unique_ptr<test::HostProcessorTable> Table(uint64_t count, uint64_t ilp, uint64_t signature) {
  auto table = std::make_unique<test::HostProcessorTable>(count, ilp);
  for (uint64_t i = 0; i < count; ++i) {
    (*table)[i].ApicId = static_cast<uint32_t>(0x10 + i);
    (*table)[i].Signature = signature;
  }
  return table;
}

TEST(ShowProcessorSection, BlocksIlpFirstThenRlpsInOrder) {
  struct Case {
    const char* name;
    uint64_t count, ilp;
    bool launched, noMp;
    std::vector<std::string> headings;
  };
  const Case cases[] = {
      {"ILP at 2 of 4",
       4,
       2,
       false,
       false,
       {"CPU 02 -- ILP", "CPU 00 -- RLP", "CPU 01 -- RLP", "CPU 03 -- RLP"}},
      {"single processor", 1, 0, false, false, {"CPU 00 -- ILP"}},
      {"after a launch only the ILP", 4, 1, true, false, {"CPU 01 -- ILP"}},
      {"MADT fallback only the ILP", 4, 3, false, true, {"CPU 03 -- ILP"}},
  };
  for (const Case& k : cases) {
    auto t = Table(k.count, k.ilp, 0x906E9);
    t->table().NoMpServices = k.noMp;
    std::string text = Show(t->table(), k.launched);
    std::vector<std::string> headings;
    size_t at = 0;
    while ((at = text.find("CPU ", at)) != std::string::npos) {
      // A heading has a two-digit number, so the dashes start 6 characters after the C and the
      // whole is 13 long, as in "CPU 02 -- ILP". Other text containing "CPU " is passed over.
      if (text.compare(at + 6, 4, " -- ") == 0) headings.push_back(text.substr(at, 13));
      at += 4;
    }
    EXPECT_EQ(headings, k.headings) << k.name;
    // Every block is the heading, its rule and the record of that number.
    for (const std::string& h : k.headings) {
      // The number is appended in decimal behind "0x", which matches the hexadecimal APIC ID only
      // for single digits: for CPU 03, 10 + 3 gives "0x13", the same as 0x10 + 3. Cases with ten
      // or more processors would need real hexadecimal formatting here.
      uint64_t n = std::stoul(h.substr(4, 2));
      std::string block = h +
                          "\n---------------\nAPIC ID                                     = 0x" +
                          std::to_string(10 + n) + "\n";
      EXPECT_NE(text.find(block), std::string::npos) << k.name << ": " << block;
    }
  }
}

// Every counted processor has a block, however many there are; numbers of
// three digits widen the heading. An ILP whose number firmware did not count
// is shown first and only once.
TEST(ShowProcessorSection, EveryCountedProcessorAndAnUncountedIlp) {
  {
    auto t = Table(130, 0, 0x906E9);
    std::string text = Show(t->table());
    // 130 processors less the ILP at 0 leave 129 RLP blocks, the last of them numbered 129.
    EXPECT_EQ(Count(text, " -- RLP\n"), 129u);
    EXPECT_NE(text.find("CPU 36 -- RLP\n"), std::string::npos);
    EXPECT_NE(text.find("CPU 129 -- RLP\n-"), std::string::npos);
    EXPECT_EQ(text.find("CPU 130"), std::string::npos);
  }
  {
    test::HostProcessorTable t(3, 7);
    t[7].ApicId = 0x77;
    t[1].ApicId = 0x11;
    std::string text = Show(t.table());
    // Equal positions mean that the first "CPU 07" in the text begins this complete block. Two
    // failed searches would be equal as well, which the count of one below rules out.
    EXPECT_EQ(
        text.find(
            "CPU 07 -- ILP\n---------------\nAPIC ID                                     = 0x77\n"),
        text.find("CPU 07"));
    EXPECT_EQ(Count(text, "CPU 07"), 1u);
    // ILP 7 is not among the counted processors 0 to 2, so all three of them appear as RLPs.
    EXPECT_EQ(Count(text, " -- RLP\n"), 3u);
    EXPECT_NE(
        text.find(
            "CPU 01 -- RLP\n---------------\nAPIC ID                                     = 0x11\n"),
        std::string::npos);
  }
}

TEST(ShowProcessorSection, LinesOfTheSignatureGroups) {
  struct Case {
    uint64_t signature;
    bool ctrl, seal, hash;
  };
  // The signatures step through the groups: no extra lines, then the control-status line, then the
  // SACM line as well, and finally the QVE lines and the key hash too.
  const Case cases[] = {
      {0x906E9, false, false, false}, {0x206A7, true, false, false}, {0x306C3, true, true, false},
      {0x406E3, true, true, true},    {0x506E3, true, true, true},
  };
  for (const Case& k : cases) {
    // The ILP is processor 1 of 2, so its block comes before that of CPU 00. Lines printed for
    // each processor are therefore expected twice, and the key hash once.
    auto t = Table(2, 1, k.signature);
    std::string text = Show(t->table());
    EXPECT_EQ(Count(text, "CPUID.7.EBX[2] (QVE)                        = 0\n"), k.hash ? 2u : 0u);
    EXPECT_EQ(Count(text, "[18]   QVE Enable                           = 0\n"), k.hash ? 2u : 0u);
    EXPECT_EQ(Count(text, "QEL_CTRL_STS MSR[0]                         = 0\n"), k.ctrl ? 2u : 0u);
    EXPECT_EQ(Count(text, "FIRM_ARMOR_SACM_INFO 0x13A:               = 0x0\n"), k.seal ? 2u : 0u);
    // The key hash belongs to the ILP's block only, which comes first.
    size_t key = text.find("QEL.PUBLIC_KEY:\n");
    EXPECT_EQ(Count(text, "QEL.PUBLIC_KEY:\n"), k.hash ? 1u : 0u) << std::hex << k.signature;
    if (k.hash) {
      EXPECT_LT(key, text.find("CPU 00 -- RLP"));
    }
  }
}

TEST(ShowProcessorSection, ValuesAsPrinted) {
  auto t = Table(1, 0, 0x506E3);
  ProcessorRecord& r = (*t)[0];
  r.MicrocodeRevision = 0x1234567890;       // 64-bit fields show their low 32 bits
  r.PlatformIdMsr = 0xFFE3FFFFFFFFFFFFull;  // bits 52:50 = 0b000, all else set
  r.FcSenterLocalEnables = 0x7F;
  r.CtrlSts = 0xFFFFFFFFFFFFFFFEull;  // bit 0 only
  r.SmxCapabilities = 0x1FD;
  r.SacmInfo = 0x700000031;
  // The hash is printed byte by byte from the lowest byte of each word, so 0x0807060504030201
  // appears as 01 02 up to 08, and the last word as 27 26 down to 20.
  r.PublicKeyHash[0] = 0x0807060504030201;
  r.PublicKeyHash[3] = 0x2021222324252627;
  std::string text = Show(t->table());
  for (const char* line : {
           "IA32_BIOS_SIGN_ID                           = 0x34567890\n",
           "IA32_PLATFORM_ID[52:50]                     = 0x0\n",
           "QEL_CTRL_STS MSR[0]                         = 0\n",
           "[14:8] SENTER Local Function Enable         = 0x7F\n",
           "GETSEC[CAPABILITIES]                        = 0x1FD\n",
           "FIRM_ARMOR_SACM_INFO 0x13A:               = 0x31\n",
           "QEL.PUBLIC_KEY:\n01 02 03 04 05 06 07 08",
           "27 26 25 24 23 22 21 20",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  }
  // The reference still points into the table, so the second printing sees this change. Bit 52 is
  // the top bit of the three-bit field 52:50, which makes the value 4; a field read in the wrong
  // order or place would show something else.
  r.PlatformIdMsr = 0x0010000000000000ull;  // bit 52 alone
  EXPECT_NE(Show(t->table()).find("IA32_PLATFORM_ID[52:50]                     = 0x4\n"),
            std::string::npos);
}

}  // namespace
}  // namespace q64
