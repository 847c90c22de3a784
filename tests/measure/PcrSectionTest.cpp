/*
 * Checks the text printed for the PCR comparison and for the event log. A test fills the raw table
 * bytes, Show maps them into a simulated platform and runs one of the two printing functions, and
 * the transcript that comes back is compared with the expected text, colour changes included as
 * bracketed tags. Replay results and error bits are handed in ready-made, so no digest is computed
 * here and a test can pair values and verdicts freely. The event log tests build their container
 * with WithContainer and AddEvent, whose offsets must agree with each other.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/Console.h"
#include "measure/Pcr.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSinitMleBody = 0x20000008;
constexpr uint64_t kOsSinitBody = 0x20001008;
// WithContainer writes this address into the event log element and Show maps the container there;
// the two must match for the log to be found.
constexpr uint64_t kContainer = 0x30000000;


// The text PrintHexBytes gives for these bytes.
std::string Dump(const Bytes& bytes) {
  // A platform of its own, so the transcript holds this dump and nothing else.
  auto platform = test::MakePlatform();
  PrintHexBytes(*platform, bytes.data(), bytes.size());
  return test::Transcript(*platform);
}

// Table bodies without their size fields, zero unless a test sets something. An empty Container is
// not mapped at all.
struct Tables {
  Bytes SinitMle = Bytes(152, 0);
  Bytes OsSinit = Bytes(116, 0);
  Bytes Container;
};

// Runs ShowEventLog or ShowPcrCheck on the tables, depending on eventLog, and returns the
// transcript. Only the PCR section uses pcr, tpm and results, so event log tests pass empty ones.
std::string Show(const Tables& t, const PcrCheck& pcr, const TpmState& tpm,
                 const CheckResults& results, bool eventLog) {
  std::string yaml =
      "format: 1\nmemory:\n" + test::MemoryRegionYaml(kSinitMleBody, t.SinitMle) + test::MemoryRegionYaml(kOsSinitBody, t.OsSinit);
  if (!t.Container.empty()) yaml += test::MemoryRegionYaml(kContainer, t.Container);
  auto platform = test::MakePlatform(yaml);
  platform->LocateTextOutput();
  HeapTables heap{};
  heap.SinitMleDataBody = kSinitMleBody;
  // Counts the 8-byte size field in front of the body, as RegionBase below does by starting 8
  // bytes earlier.
  heap.SinitMleDataSize = 8 + t.SinitMle.size();
  heap.OsSinitDataBody = kOsSinitBody;
  heap.OsSinitDataSize = 8 + t.OsSinit.size();
  heap.RegionBase = kSinitMleBody - 8;
  heap.RegionSize = kOsSinitBody + t.OsSinit.size() - heap.RegionBase;
  if (eventLog) {
    ShowEventLog(*platform, heap);
  } else {
    ShowPcrCheck(*platform, heap, pcr, tpm, results);
  }
  // The message is evaluated only when the check fails, and then there is a first fault for
  // front() to return.
  EXPECT_TRUE(platform->Faults().empty()) << platform->Faults().front();
  return test::Transcript(*platform);
}

TEST(ShowPcrCheck, LegacyLayout) {
  Tables t;
  test::PutLe(t.SinitMle, 0, 8, 4);           // Version 8: SCRTM status shown
  test::PutLe(t.SinitMle, 116, 0x1, 4);       // PolicyControl bit 2 clear
  test::PutLe(t.SinitMle, 144, 0xA5, 4);      // ProcessorSCRTMStatus
  test::PutLe(t.OsSinit, 80, 0x11223344, 4);  // Capabilities, not shown
  PcrCheck pcr{};
  pcr.LegacyPcr17[0] = 0x17;
  pcr.Pcr17Replayed = pcr.Pcr18Replayed = true;
  TpmState tpm{};
  // The third field is Errors2; 0x4000000 is the PCR17 mismatch bit of the legacy layout.
  CheckResults bad{0, 0, 0x4000000, 0, 0};  // PCR17 incorrect, PCR18 valid
  std::string out = Show(t, pcr, tpm, bad, false);
  const Bytes zero20(20, 0);
  // Capabilities appear as four zero bytes although the table holds 0x11223344, because
  // PolicyControl bit 2 is clear.
  std::string expectedTail =
      "Capabilities:\n00 00 00 00\nProcessorSCRTMStatus:\n" + Dump({0xA5, 0, 0, 0}) +
      "Combined hash to be extended:\n" + Dump(zero20) + "Expected final PCR17 value:\n" +
      Dump(Bytes{0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
      "[[RED]]PCR17 value is incorrect\n[[LIGHTGRAY]]\nPCR18 Value:\n" + Dump(zero20) +
      "\nPCR18 data to be extended:\n" + Dump(zero20) + "Expected PCR18 value:\n" + Dump(zero20) +
      "[[GREEN]]PCR18 value is valid.\n[[LIGHTGRAY]]\n";
  EXPECT_NE(out.find("*            PCR17 & PCR18 Check           *"), std::string::npos);
  EXPECT_NE(out.find("PCR17 data to be hashed:\nBiosAcmID:\n"), std::string::npos) << out;
  // Must come before the substr: with a shorter transcript the unsigned subtraction would wrap and
  // substr would throw.
  ASSERT_GE(out.size(), expectedTail.size());
  EXPECT_EQ(out.substr(out.size() - expectedTail.size()), expectedTail);

  // PolicyControl bit 2 set shows Capabilities; Version 7 shows no SCRTM status.
  test::PutLe(t.SinitMle, 0, 7, 4);
  test::PutLe(t.SinitMle, 116, 0x4, 4);
  // The same digests as before, still different from the TPM's zeros, now count as valid because
  // no error bit is passed: the verdict follows the bits and the Replayed flags, not a comparison
  // made while printing.
  out = Show(t, pcr, tpm, {}, false);
  // Dumped in memory order, so the little-endian 0x11223344 appears as 44 33 22 11.
  EXPECT_NE(out.find("Capabilities:\n" + Dump({0x44, 0x33, 0x22, 0x11}) +
                     "Combined hash to be extended:\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("ProcessorSCRTMStatus"), std::string::npos);
  EXPECT_NE(out.find("[[GREEN]]PCR17 value is valid."), std::string::npos);
}

TEST(ShowPcrCheck, DetailsLayout) {
  Tables t;
  // Capability bit 0x20 selects the details layout.
  test::PutLe(t.OsSinit, 80, 0x20, 4);
  PcrCheck pcr{};
  pcr.DetailsPcr17[19] = 0x80;
  pcr.AuthoritiesPcr18[0] = 0x18;
  pcr.Pcr17Replayed = pcr.Pcr18Replayed = true;
  TpmState tpm{};
  // 0x40000000 is the PCR18 mismatch bit of the details layout, so PCR17 must stay valid beside
  // it.
  std::string out = Show(t, pcr, tpm, {0, 0, 0x40000000, 0, 0}, false);
  Bytes d17(20, 0), a18(20, 0), zero20(20, 0);
  d17[19] = 0x80;
  a18[0] = 0x18;
  std::string expectedTail = "Expected PCR17 value after HASH_START/HASH_END:\n" + Dump(zero20) +
                             "\nExpected final PCR17 value:\n" + Dump(d17) +
                             "[[GREEN]]PCR17 value is valid.\n[[LIGHTGRAY]]\nPCR18 Value:\n" +
                             Dump(zero20) + "\nExpected final PCR18 value:\n" + Dump(a18) +
                             "[[RED]]PCR18 value is incorrect\n[[LIGHTGRAY]]\n";
  ASSERT_GE(out.size(), expectedTail.size());
  EXPECT_EQ(out.substr(out.size() - expectedTail.size()), expectedTail);
  // The list of hashed fields belongs to the legacy layout and must not appear here.
  EXPECT_EQ(out.find("BiosAcmID"), std::string::npos);
}

TEST(ShowPcrCheck, RegisterWithoutReplayIsNotVerified) {
  // The zeros of a replay that did not run are no expected value: neither
  // valid nor incorrect.
  const std::string not17 =
      "[[RED]]PCR17 value is not verified: the expected value could not be computed.\n"
      "[[LIGHTGRAY]]\n";
  const std::string not18 =
      "[[RED]]PCR18 value is not verified: the expected value could not be computed.\n"
      "[[LIGHTGRAY]]\n";
  struct NotReplayedCase {
    const char* name;
    uint32_t capabilities;
    bool pcr17Replayed;
    bool pcr18Replayed;
    std::string pcr17Line;
    std::string pcr18Line;
  };
  // No error bit is set in these cases, so without the Replayed flags each register would pass for
  // valid. The last two rows show that one register's flag does not affect the other's line.
  const std::vector<NotReplayedCase> cases = {
      {"legacy, no replay", 0, false, false, not17, not18},
      {"details, no replay", 0x20, false, false, not17, not18},
      {"details, PCR17 only", 0x20, true, false,
       "[[GREEN]]PCR17 value is valid.\n[[LIGHTGRAY]]\n", not18},
      {"details, PCR18 only", 0x20, false, true, not17,
       "[[GREEN]]PCR18 value is valid.\n[[LIGHTGRAY]]\n"},
  };
  for (const NotReplayedCase& c : cases) {
    Tables t;
    test::PutLe(t.OsSinit, 80, c.capabilities, 4);
    PcrCheck pcr{};
    pcr.Pcr17Replayed = c.pcr17Replayed;
    pcr.Pcr18Replayed = c.pcr18Replayed;
    std::string out = Show(t, pcr, {}, {}, false);
    size_t at17 = out.find(c.pcr17Line);
    EXPECT_NE(at17, std::string::npos) << c.name << "\n" << out;
    // The PCR17 verdict must stand before the PCR18 heading, so a line printed in the wrong
    // section does not count.
    EXPECT_LT(at17, out.find("PCR18 Value:")) << c.name;
    EXPECT_EQ(out.substr(out.size() - c.pcr18Line.size()), c.pcr18Line) << c.name << "\n" << out;
    EXPECT_EQ(out.find("incorrect"), std::string::npos) << c.name;
    size_t valid = (c.pcr17Replayed ? 1 : 0) + (c.pcr18Replayed ? 1 : 0);
    size_t count = 0;
    // Counts the valid lines, since finding the expected ones would not rule out an extra one for
    // a register that was not replayed.
    for (size_t at = out.find("value is valid."); at != std::string::npos;
         at = out.find("value is valid.", at + 1))
      ++count;
    EXPECT_EQ(count, valid) << c.name;
  }
}

// An event record: pcrIndex, eventType, digest (20 bytes), data.
void AddEvent(Bytes& c, uint32_t pcr, uint32_t type, uint8_t digestByte, const Bytes& data,
              std::optional<uint32_t> sizeField = std::nullopt) {
  // The record starts at the old end of the container: 4 + 4 + 20 + 4 = 32 bytes of header, then
  // the data.
  size_t at = c.size();
  test::PutLe(c, at, pcr, 4);
  test::PutLe(c, at + 4, type, 4);
  for (int i = 0; i < 20; ++i) test::PutLe(c, at + 8 + i, digestByte, 1);
  // sizeField lets a record claim a length other than that of the data really appended.
  test::PutLe(c, at + 28, sizeField.value_or(static_cast<uint32_t>(data.size())), 4);
  c.insert(c.end(), data.begin(), data.end());
}

Tables WithContainer(const std::function<void(Bytes&)>& events, uint32_t allocated = 0) {
  Tables t;
  test::PutLe(t.OsSinit, 0, 6, 4);
  // The element starts at offset 92 and takes 4 + 4 + 8 = 16 bytes, so it ends at 108, inside the
  // 116-byte table.
  test::PutLe(t.OsSinit, 92, 5, 4);  // the event log element: Type, Size, address
  test::PutLe(t.OsSinit, 96, 16, 4);
  test::PutLe(t.OsSinit, 100, kContainer, 8);
  // The container header takes 44 bytes, so the first record lies at offset 0x2C; the field at 40
  // says so.
  Bytes c(44, 0);
  const char sig[] = "QEL Event Container";
  // The text has 19 characters; the 20th byte copied is its terminating zero.
  for (int i = 0; i < 20; ++i) c[i] = static_cast<uint8_t>(sig[i]);
  c[32] = 1;
  c[34] = 1;
  test::PutLe(c, 40, 44, 2);
  events(c);
  // The end of the records is known only after events() has appended them. The field is 2 bytes
  // wide, so the container has to stay below 64 KiB.
  test::PutLe(c, 42, c.size(), 2);
  test::PutLe(c, 36, allocated != 0 ? allocated : c.size(), 4);
  if (allocated > c.size()) c.resize(allocated, 0);
  t.Container = c;
  return t;
}

TEST(ShowEventLog, ContainerAndRecords) {
  // The u32 at a 2-byte event's data takes in the next record's first bytes.
  Bytes d512(512), d513(513), d2 = {0x34, 0x12};
  // The two patterns differ by one per byte, so one event's dump cannot be mistaken for the
  // other's.
  for (size_t i = 0; i < d513.size(); ++i) d513[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < d512.size(); ++i) d512[i] = static_cast<uint8_t>(i + 1);
  Tables t = WithContainer([&](Bytes& c) {
    AddEvent(c, 17, 0x402, 0xAA, d512);
    AddEvent(c, 17, 0x40B, 0xBB, d513);
    AddEvent(c, 18, 0x40D, 0xCC, d2);
    AddEvent(c, 18, 0x404, 0xDD, {});
    AddEvent(c, 18, 0x3FF, 0xEE, {1, 2, 3, 4, 5});  // ends the list
    AddEvent(c, 18, 0x404, 0xFF, {});
  });
  std::string out = Show(t, {}, {}, {}, true);
  EXPECT_NE(out.find("*               PCR Event Log              *"), std::string::npos) << out;
  // The signature prints as little-endian words: "QEL " is 51 45 4C 20, hence 204C4551. The last
  // word, 6E 65 72 00, shows as 72656e without its leading zero byte.
  EXPECT_NE(out.find("[[WHITE]]PCR Event Log Container:\n------------------------\n"
                     "[[LIGHTGRAY]]Signature = 204C4551 6E657645 6F432074 6961746E 72656e\n"
                     "Container Major Version                     = 0x1\n"
                     "Container Minor Version                     = 0x0\n"
                     "PCREvent  Major Version                     = 0x1\n"),
            std::string::npos)
      << out;
  // 512 bytes of data are still dumped in full; with one byte more, as in the next check, only the
  // first 256 are.
  EXPECT_NE(out.find("eventDataSize                               = 0x200\nEvent Data:\n" +
                     Dump(d512) + "\n"),
            std::string::npos);
  EXPECT_NE(out.find("eventDataSize                               = 0x201\nEvent Data:\n" +
                     Dump(Bytes(d513.begin(), d513.begin() + 256)) + "\n"),
            std::string::npos);
  // The data 34 12 is followed by the next record's pcrIndex, 18 or 12 00 in memory, so the u32
  // reads 0x00121234.
  EXPECT_NE(out.find("eventDataSize                               = 0x2\n"
                     "Event Data                                  = 0x121234\n\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("eventDataSize                               = 0x0\n\n"), std::string::npos);
  EXPECT_EQ(out.find("0x3FF"), std::string::npos);
  // The digest has to be part of the search, because an earlier record with the same index and
  // type is printed; only the one filled with FF lies after the end of the list.
  EXPECT_EQ(out.find("pcrIndex                                    = 0x12\n"
                     "eventType                                   = 0x404\nDigest:\nFF"),
            std::string::npos);
}

TEST(ShowEventLog, RecordsReachingPastTheContainerStopTheList) {
  struct PastCase {
    const char* name;
    Tables tables;
    std::string expectedEnd;
  };
  const std::vector<PastCase> cases = {
      {"data past the allocated size", WithContainer([](Bytes& c) {
         // Six bytes of data follow, but the size field claims 0x1000. The header fields are still
         // printed before the list stops at the record's offset, 44 = 0x2C.
         AddEvent(c, 17, 0x402, 0xAA, {1, 2, 3, 4, 5, 6}, 0x1000);
       }),
       "eventDataSize                               = 0x1000\n"
       "Event record at offset 0x2C reaches past the container.\n"},
      {"header past the allocated size", WithContainer([](Bytes& c) {
         // An empty record takes 32 bytes, so the incomplete one starts at 44 + 32 = 76 = 0x4C.
         AddEvent(c, 17, 0x402, 0xAA, {});
         c.resize(c.size() + 16, 0x55);  // 16 bytes: less than a record header
       }),
       "Event record at offset 0x4C reaches past the container.\n"},
  };
  for (const PastCase& c : cases) {
    std::string out = Show(c.tables, {}, {}, {}, true);
    ASSERT_GE(out.size(), c.expectedEnd.size()) << c.name;
    EXPECT_EQ(out.substr(out.size() - c.expectedEnd.size()), c.expectedEnd) << c.name;
  }
}

TEST(ShowEventLog, NoContainerNoSection) {
  // Each variant starts from a container that is otherwise complete and changes one field, so that
  // field alone accounts for the absent section.
  Tables v5 = WithContainer([](Bytes&) {});
  test::PutLe(v5.OsSinit, 0, 5, 4);
  Tables otherType = WithContainer([](Bytes&) {});
  test::PutLe(otherType.OsSinit, 92, 4, 4);
  // The event log element must lie inside the table: a Size below 16
  // leaves no address, a Size past the table's end no element at all.
  Tables noAddress = WithContainer([](Bytes&) {});
  test::PutLe(noAddress.OsSinit, 96, 12, 4);
  Tables pastTable = WithContainer([](Bytes&) {});
  // 92 + 0x100 = 348, well past the 116 bytes of the table.
  test::PutLe(pastTable.OsSinit, 96, 0x100, 4);
  // An empty transcript means that not even the section's heading was printed.
  EXPECT_EQ(Show(v5, {}, {}, {}, true), "");
  EXPECT_EQ(Show(otherType, {}, {}, {}, true), "");
  EXPECT_EQ(Show(noAddress, {}, {}, {}, true), "");
  EXPECT_EQ(Show(pastTable, {}, {}, {}, true), "");
}

}  // namespace
}  // namespace q64
