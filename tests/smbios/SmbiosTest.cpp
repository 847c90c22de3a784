// The machine's identity from SMBIOS tables laid out byte by byte: what is
// read of well-formed tables of both entry points, and that damaged ones
// give nothing wrong and are never read past their stated lengths.
#include "smbios/Smbios.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms/sim/SimPlatform.h"
#include "tests/support/SmbiosBytes.h"
#include "tests/support/TestPlatform.h"

namespace q64 {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Entry32;
using test::Entry64;
using test::Structure;
using test::SystemArea;

constexpr uint64_t kEntryAt = 0x80000;
constexpr uint64_t kTableAt = 0x90000;

const Bytes kUuid = {0x44, 0x45, 0x4C, 0x4C, 0x51, 0x00, 0x10, 0x30,
                     0x80, 0x52, 0xB3, 0xC0, 0x4F, 0x33, 0x34, 0x32};
const std::vector<std::string> kStrings = {"Maker", "Board X", "1.2", "SN-0042", "SKU-7", "Fam"};

struct Layout {
  Bytes entry64;  // empty: no SMBIOS 3 entry in the configuration table
  Bytes entry32;  // empty: none either; placed 0x100 after the 64-bit one
  Bytes table;
  // As a capture: a read of a byte the layout does not give is recorded
  // as a missing fact, so a test sees every read past the table.
  bool onlyGivenBytes = false;
};

MachineIdentity Collect(const Layout& layout, std::string* missing = nullptr) {
  sim::Profile profile;
  profile.Capture = layout.onlyGivenBytes;
  auto region = [&](uint64_t base, const Bytes& bytes) {
    sim::MemoryRegion r;
    r.Base = base;
    r.Bytes = bytes;
    profile.Memory.push_back(r);
  };
  if (!layout.entry64.empty()) {
    region(kEntryAt, layout.entry64);
    profile.ConfigTables.push_back({kSmbios3TableGuid, kEntryAt});
  } else {
    profile.AbsentConfigTables.push_back(kSmbios3TableGuid);
  }
  if (!layout.entry32.empty()) {
    region(kEntryAt + 0x100, layout.entry32);
    profile.ConfigTables.push_back({kSmbiosTableGuid, kEntryAt + 0x100});
  } else {
    profile.AbsentConfigTables.push_back(kSmbiosTableGuid);
  }
  if (!layout.table.empty()) region(kTableAt, layout.table);
  sim::SimPlatform platform(std::move(profile));
  MachineIdentity identity{};
  CollectMachineIdentity(platform, identity);
  if (missing != nullptr) *missing = platform.MissingFact();
  EXPECT_EQ(platform.OutstandingAllocations(), 0u);
  return identity;
}

Bytes WellFormedTable() {
  Bytes table = Structure(0, {1, 2, 0, 0xF0}, {"Firmware Maker", "1.00"});
  Bytes system = Structure(1, SystemArea(kUuid), kStrings);
  table.insert(table.end(), system.begin(), system.end());
  Bytes end = Structure(127, {}, {});
  table.insert(table.end(), end.begin(), end.end());
  return table;
}

std::string Uuid(const MachineIdentity& id) {
  char text[37];
  FormatSmbiosUuid(id, text);
  return text;
}

TEST(Smbios, ReadsTheSystemStructureBehindEitherEntryPoint) {
  const Bytes table = WellFormedTable();
  struct Case {
    const char* name;
    Layout layout;
    SmbiosEntry entry;
    uint8_t major, minor;
    const char* uuid;  // the text form: byte order depends on the version
  };
  const Case cases[] = {
      {"64-bit", {Entry64(table.size(), kTableAt), {}, table}, SmbiosEntry::Bits64, 3, 3,
       "4C4C4544-0051-3010-8052-B3C04F333432"},
      {"32-bit 2.8", {{}, Entry32(table.size(), kTableAt, 2, 8), table}, SmbiosEntry::Bits32, 2, 8,
       "4C4C4544-0051-3010-8052-B3C04F333432"},
      // Before 2.6 the UUID is stored in network order; from 2.6 on, its
      // first three fields are little-endian.
      {"32-bit 2.5", {{}, Entry32(table.size(), kTableAt, 2, 5), table}, SmbiosEntry::Bits32, 2, 5,
       "44454C4C-5100-1030-8052-B3C04F333432"},
      {"32-bit 2.6", {{}, Entry32(table.size(), kTableAt, 2, 6), table}, SmbiosEntry::Bits32, 2, 6,
       "4C4C4544-0051-3010-8052-B3C04F333432"},
      // A 64-bit entry point that fails its checksum: the 32-bit one serves.
      {"64-bit damaged",
       {[&] {
          Bytes e = Entry64(table.size(), kTableAt);
          e[5] ^= 1;
          return e;
        }(),
        Entry32(table.size(), kTableAt, 2, 7), table},
       SmbiosEntry::Bits32, 2, 7, "4C4C4544-0051-3010-8052-B3C04F333432"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineIdentity id = Collect(c.layout);
    EXPECT_TRUE(id.Collected);
    EXPECT_EQ(id.Entry, c.entry);
    EXPECT_EQ(id.Major, c.major);
    EXPECT_EQ(id.Minor, c.minor);
    EXPECT_EQ(id.TableAddress, kTableAt);
    ASSERT_TRUE(id.SystemFound);
    EXPECT_STREQ(id.Manufacturer.Text, "Maker");
    EXPECT_STREQ(id.ProductName.Text, "Board X");
    EXPECT_STREQ(id.Version.Text, "1.2");
    EXPECT_STREQ(id.SerialNumber.Text, "SN-0042");
    EXPECT_STREQ(id.SkuNumber.Text, "SKU-7");
    EXPECT_STREQ(id.Family.Text, "Fam");
    EXPECT_EQ(id.UuidState, SmbiosUuid::Given);
    EXPECT_EQ(Uuid(id), c.uuid);
  }
}

TEST(Smbios, DamagedTablesGiveNothingWrong) {
  const Bytes good = WellFormedTable();
  auto withSystem = [](const Bytes& formatted, const std::vector<std::string>& strings) {
    Bytes t = Structure(1, formatted, strings);
    Bytes end = Structure(127, {}, {});
    t.insert(t.end(), end.begin(), end.end());
    return t;
  };
  Bytes noDoubleNul = Structure(1, SystemArea(kUuid), {"Maker"});
  noDoubleNul.pop_back();  // the string set never ends inside the table
  Bytes shortHeader = good;
  shortHeader[1] = 3;  // a structure shorter than its own header
  const Bytes partialTable = withSystem({1, 9, 0, 0}, {"Maker"});
  Bytes bigLength = good;
  bigLength[1] = 0xFF;  // the first structure claims more than the table
  struct Case {
    const char* name;
    Layout layout;
    SmbiosEntry entry;
    bool systemFound;
  };
  const Case cases[] = {
      {"no entry point", {{}, {}, good}, SmbiosEntry::None, false},
      {"wrong anchor",
       {[&] {
          Bytes e = Entry64(good.size(), kTableAt);
          e[0] = '-';
          return e;
        }(),
        {}, good},
       SmbiosEntry::None, false},
      {"entry point too short",
       {[&] {
          Bytes e = Entry64(good.size(), kTableAt);
          e[6] = 0x10;
          return e;
        }(),
        {}, good},
       SmbiosEntry::None, false},
      {"32-bit intermediate checksum",
       {{},
        [&] {
          Bytes e = Entry32(good.size(), kTableAt, 2, 8);
          e[0x16] ^= 1;  // also breaks the outer checksum: mend that one only
          e[4] ^= 1;
          return e;
        }(),
        good},
       SmbiosEntry::None, false},
      // Both checksums right, the "_DMI_" anchor wrong.
      {"32-bit intermediate anchor",
       {{},
        [&] {
          Bytes e = Entry32(good.size(), kTableAt, 2, 8);
          const uint8_t was = e[0x10];
          e[0x10] = '-';
          e[0x15] = static_cast<uint8_t>(e[0x15] + was - '-');  // both sums stay 0
          return e;
        }(),
        good},
       SmbiosEntry::None, false},
      {"strings never end", {Entry64(noDoubleNul.size(), kTableAt), {}, noDoubleNul},
       SmbiosEntry::Bits64, false},
      {"structure shorter than its header", {Entry64(good.size(), kTableAt), {}, shortHeader},
       SmbiosEntry::Bits64, false},
      {"structure longer than the table", {Entry64(good.size(), kTableAt), {}, bigLength},
       SmbiosEntry::Bits64, false},
      {"table length zero", {Entry64(0, kTableAt), {}, good}, SmbiosEntry::Bits64, false},
      // Strings the area names but the set lacks, and a structure too short
      // for the UUID: the fields it has and no more.
      {"missing strings", {Entry64(partialTable.size(), kTableAt), {}, partialTable},
       SmbiosEntry::Bits64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string missing;
    Layout layout = c.layout;
    layout.onlyGivenBytes = true;
    MachineIdentity id = Collect(layout, &missing);
    EXPECT_EQ(missing, "") << "read past the given bytes";
    EXPECT_EQ(id.Entry, c.entry);
    EXPECT_EQ(id.SystemFound, c.systemFound);
    if (!c.systemFound) {
      EXPECT_FALSE(id.Manufacturer.Given);
      EXPECT_EQ(id.UuidState, SmbiosUuid::Absent);
    }
  }
  MachineIdentity partial = Collect({Entry64(partialTable.size(), kTableAt), {}, partialTable});
  EXPECT_STREQ(partial.Manufacturer.Text, "Maker");
  EXPECT_FALSE(partial.ProductName.Given);  // string 9 of a set of one
  EXPECT_FALSE(partial.Version.Given);      // string number 0: none
  EXPECT_EQ(partial.UuidState, SmbiosUuid::Absent);
}

// SMBIOS 2.1 to 2.3 end System Information after its wake-up type (0x19
// bytes): no SKU or family, the UUID there all the same, in network order.
TEST(Smbios, TheShortSystemStructureOfVersions21To23) {
  Bytes area = SystemArea(kUuid);
  area.resize(0x19 - 4);
  Bytes table = Structure(1, area, {"Maker", "Board X", "1.2", "SN-0042"});
  Bytes end = Structure(127, {}, {});
  table.insert(table.end(), end.begin(), end.end());
  ASSERT_EQ(table[1], 0x19);
  for (uint8_t minor : {1, 3}) {
    SCOPED_TRACE(minor);
    std::string missing;
    MachineIdentity id =
        Collect({{}, Entry32(table.size(), kTableAt, 2, minor), table, true}, &missing);
    EXPECT_EQ(missing, "") << "read past the structure";
    ASSERT_TRUE(id.SystemFound);
    EXPECT_STREQ(id.SerialNumber.Text, "SN-0042");
    EXPECT_FALSE(id.SkuNumber.Given);
    EXPECT_FALSE(id.Family.Given);
    EXPECT_EQ(id.UuidState, SmbiosUuid::Given);
    EXPECT_EQ(Uuid(id), "44454C4C-5100-1030-8052-B3C04F333432");
  }
}

TEST(Smbios, StringsAreKeptPrintableAndBounded) {
  const std::string longText(100, 'L');
  struct Case {
    std::string given;
    const char* kept;
  };
  const Case cases[] = {
      {"To Be Filled   ", "To Be Filled"},   // trailing blanks dropped
      {"Caf\xC3\xA9\x07", "Caf???"},          // every byte outside printable ASCII
      {longText, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},
  };
  for (const Case& c : cases) {
    Bytes t = Structure(1, SystemArea(kUuid), {c.given});
    Bytes end = Structure(127, {}, {});
    t.insert(t.end(), end.begin(), end.end());
    MachineIdentity id = Collect({Entry64(t.size(), kTableAt), {}, t});
    EXPECT_STREQ(id.Manufacturer.Text, c.kept) << c.given;
  }
}

TEST(Smbios, UuidStates) {
  struct Case {
    Bytes uuid;
    SmbiosUuid state;
  };
  const Case cases[] = {
      {Bytes(16, 0xFF), SmbiosUuid::NotPresent},
      {Bytes(16, 0x00), SmbiosUuid::NotSet},
      {kUuid, SmbiosUuid::Given},
  };
  for (const Case& c : cases) {
    Bytes t = Structure(1, SystemArea(c.uuid), kStrings);
    MachineIdentity id = Collect({Entry64(t.size(), kTableAt), {}, t});
    EXPECT_EQ(id.UuidState, c.state);
  }
}

// Firmware may state a generous maximum size: the table is read in steps
// only as far as the walk goes, never the whole stated size.
TEST(Smbios, AGenerousMaximumSizeIsNotReadWhole) {
  Bytes table = WellFormedTable();
  table.resize(0x400, 0xEE);  // the first step, 1 KiB, holds the walk; nothing past it is given
  std::string missing;
  Layout layout{Entry64(0xFFFFFFFF, kTableAt), {}, table, true};
  MachineIdentity id = Collect(layout, &missing);
  EXPECT_EQ(missing, "");
  EXPECT_TRUE(id.SystemFound);
  EXPECT_STREQ(id.SerialNumber.Text, "SN-0042");

  // Far into a long table the walk still finds it, reading only the table.
  Bytes longTable;
  for (int i = 0; i < 200; ++i) {
    Bytes other = Structure(2, {1, 0, 0, 0}, {"Board part " + std::to_string(i)});
    longTable.insert(longTable.end(), other.begin(), other.end());
  }
  ASSERT_GT(longTable.size(), 0x1000u);
  Bytes system = Structure(1, SystemArea(kUuid), kStrings);
  longTable.insert(longTable.end(), system.begin(), system.end());
  Layout far{Entry64(longTable.size(), kTableAt), {}, longTable, true};
  MachineIdentity found = Collect(far, &missing);
  EXPECT_EQ(missing, "");
  EXPECT_STREQ(found.SerialNumber.Text, "SN-0042");
}

}  // namespace
}  // namespace q64
