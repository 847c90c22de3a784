/*
 * Checks the text that the classic and extended error code decoders print for chosen register
 * values. A case packs its fields into a 64-bit value, Decode runs one decoder on it, and the
 * whole transcript is compared with the expected lines, so an extra, missing or misaligned line
 * fails too. Classic expectations are built by Classic3, while extended ones are spelled out in
 * their table. The classic decoder also takes a family that selects the wording of the messages.
 */
#include <gtest/gtest.h>

#include <string>

#include "launchregs/LaunchRegisters.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

constexpr uint64_t kValid = 1ull << 31;
// Shifts bind tighter than |, so Classic(3, 4, 1) is 0x80000000 | 0xC00 | 0x40 | 1 = 0x80000C41.
// Nothing is masked: error must stay within 31, cls within 0x3F and module within 0xF, or a field
// spills into its neighbour.
constexpr uint64_t Classic(uint64_t error, uint64_t cls, uint64_t module) {
  return kValid | error << 10 | cls << 4 | module;
}

// Numbers print in hexadecimal without leading zeros, so error 17 is expected as 0x11. An empty
// text still leaves the blank after its number, which keeps an empty entry distinct from an absent
// one, shown as <null string>.
std::string Classic3(uint64_t error, const std::string& text, uint64_t cls,
                     const std::string& progress, uint64_t module, const std::string& name,
                     uint64_t external = 0) {
  char buffer[512];
  snprintf(buffer, sizeof buffer,
           "[31]    Valid/Invalid                       = 1\n"
           "[30]    Processor/External                  = %llX\n"
           "[14:10] ACM Error Code                      = 0x%llX %s\n"
           "[9:4]   ACM Progress Code                   = 0x%llX %s\n"
           "[3:0]   AC Module Type                      = 0x%llX %s\n",
           static_cast<unsigned long long>(external), static_cast<unsigned long long>(error),
           text.c_str(), static_cast<unsigned long long>(cls), progress.c_str(),
           static_cast<unsigned long long>(module), name.c_str());
  return buffer;
}

// A new platform for each call keeps one case's output out of the next transcript. When extended
// is true, family has no effect.
std::string Decode(uint64_t family, uint64_t value, bool extended) {
  auto platform = test::MakePlatform();
  if (extended) {
    DecodeErrorCodeExtended(*platform, value);
  } else {
    DecodeErrorCodeClassic(*platform, value, family);
  }
  return test::Transcript(*platform);
}

TEST(DecodeErrorCodeClassic, MessageTablesByFamily) {
  struct Case {
    uint64_t family;
    uint64_t value;
    std::string expected;
  };
  // The first two rows expect no output: one value is zero, the other has its fields filled but
  // bit 31 clear. Classic(3, 4, 1) then reads differently in families 0 and 1, while family 2
  // shares the family 1 wording. The last row sets bits 16 to 29 and 32 to 35 but not bit 30, so
  // Processor/External must stay 0.
  const Case cases[] = {
      {0, 0, ""},
      {0, Classic(3, 4, 1) & ~kValid, ""},
      {0, Classic(3, 4, 1), Classic3(3, "GBSM Base error", 4, "Chipset Configuration Testing", 1, "SINIT")},
      {1, Classic(3, 4, 1),
       Classic3(3, "Invalid GBSM Base (Gfx Stolen Memory)", 4, "Chipset Configuration Testing", 1,
                "SINIT")},
      {2, Classic(3, 4, 0),
       Classic3(3, "Invalid GBSM Base (Gfx Stolen Memory)", 4, "Chipset Configuration Testing", 0,
                "BIOS AC")},
      // Class 6 has only its empty entry 0; entry 1 is absent.
      {2, Classic(1, 6, 1), Classic3(1, "<null string>", 6, "Enable RQ Protections", 1, "SINIT")},
      {2, Classic(0, 6, 1), Classic3(0, "", 6, "Enable RQ Protections", 1, "SINIT")},
      // Class 0x10 entry 4 is empty in both tables; entry 9 is absent.
      {0, Classic(4, 0x10, 1), Classic3(4, "", 0x10, "Launch Control Policy", 1, "SINIT")},
      {1, Classic(9, 0x10, 1),
       Classic3(9, "<null string>", 0x10, "Launch Control Policy", 1, "SINIT")},
      // Beyond the 18 classes nothing is named.
      {0, Classic(1, 0x12, 1), Classic3(1, "<null string>", 0x12, "<null string>", 1, "SINIT")},
      {0, Classic(31, 0x3F, 15), Classic3(0x1F, "<null string>", 0x3F, "<null string>", 0xF, "")},
      // Module type 5 has the empty name; bit 30 shows the external source.
      {0, Classic(1, 0, 5) | 1ull << 30,
       Classic3(1, "Invalid SINIT exit address", 0, "SINIT Exit Point", 5, "", 1)},
      // Progress names keep their leading blanks.
      {0, Classic(5, 2, 1),
       Classic3(5, "SENTER used to launch the AC module", 2, " Initial Checks", 1, "SINIT")},
      {1, Classic(9, 5, 1),
       Classic3(9, "OSSINITData capabilites requested not supported", 5, " Read OS-SINIT Data", 1,
                "SINIT")},
      // The last entries of the longest classes, and the inner quotes.
      {0, Classic(17, 0xE, 1),
       Classic3(0x11, "Scheck Channel Mapper Error", 0xE, "SCHECK", 1, "SINIT")},
      {1, Classic(18, 4, 1),
       Classic3(0x12, "QEL lockable BAR located above 4GB, unsupported by SINIT", 4,
                "Chipset Configuration Testing", 1, "SINIT")},
      {0, Classic(18, 4, 1),
       Classic3(0x12, "<null string>", 4, "Chipset Configuration Testing", 1, "SINIT")},
      {1, Classic(9, 7, 1),
       Classic3(9, "MLE Page did NOT overlap \"good\" MDR", 7, "Process SVMM Page Tables", 1,
                "SINIT")},
      {1, Classic(5, 0x11, 1),
       Classic3(5, "Could not determine the CPU PCI bus number", 0x11, "Miscellaneous", 1,
                "SINIT")},
      // Higher bits are ignored.
      {0, Classic(1, 1, 1) | 0x3FFF0000ull | 0xF00000000ull,
       Classic3(1, "HEAP Uninitialized", 1, "SINIT Entry Point", 1, "SINIT", 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.family, c.value, false), c.expected)
        << "family " << c.family << " value 0x" << std::hex << c.value;
  }
}

TEST(DecodeErrorCodeExtended, Fields) {
  // Has bit 30 as 1, so it fits only values such as 0xC0000001; the 0x80020C41 row spells out its
  // own first two lines.
  const std::string header =
      "[31]    Valid(1)/Invalid(0)                 = 1\n"
      "[30]    Processor(0)/External(1)            = 1\n";
  struct Case {
    uint64_t value;
    std::string expected;
  };
  // 0xC0000001 prints nothing although bit 31 is set. With bit 15 added, only the two header lines
  // and the source line appear, without the other fields. In 0x80020C41, bits 24:16 give minor 2,
  // and 0xC41 splits into major 3, class 4 and module 1.
  const Case cases[] = {
      {0, ""},
      {0x7FFFFFFF, ""},
      {0xC0000001, ""},
      {0xC0000001 | 0x8000, header + "[15]    SW Source(0 = ACM/1 = MLE)          = 1\n"},
      {0xC1FF7FFF,
       header +
           "[24:16] Minor Error Code                    = 1FF\n"
           "[15]    SW Source(0 = ACM/1 = MLE)          = 0\n"
           "[14:10] Major Error Code                    = 1F\n"
           "[9:4]   Class Code                          = 3F\n"
           "[3:0]   Module Type(0 = BIOS ACM/1 = SINIT) = F\n"},
      {0x80020C41,
       "[31]    Valid(1)/Invalid(0)                 = 1\n"
       "[30]    Processor(0)/External(1)            = 0\n"
       "[24:16] Minor Error Code                    = 2\n"
       "[15]    SW Source(0 = ACM/1 = MLE)          = 0\n"
       "[14:10] Major Error Code                    = 3\n"
       "[9:4]   Class Code                          = 4\n"
       "[3:0]   Module Type(0 = BIOS ACM/1 = SINIT) = 1\n"},
      // Bits above 31 make the value differ from 0xC0000001.
      {0x1C0000001ull,
       header +
           "[24:16] Minor Error Code                    = 0\n"
           "[15]    SW Source(0 = ACM/1 = MLE)          = 0\n"
           "[14:10] Major Error Code                    = 0\n"
           "[9:4]   Class Code                          = 0\n"
           "[3:0]   Module Type(0 = BIOS ACM/1 = SINIT) = 1\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(0, c.value, true), c.expected) << "value 0x" << std::hex << c.value;
  }
}

}  // namespace
}  // namespace q64
