// Collection of the Processor table on simulated platforms: enumeration,
// the order of every access, the signature groups, GETSEC and CR4.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/Processors.h"
#include "support/RecordingPlatform.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

using Lines = std::vector<std::string>;

// A QEL-ready processor of the given signature; model-specific MSRs are
// given only where the model has them, so a read of one elsewhere faults.
std::string Entry(uint32_t apicId, uint32_t signature = 0x506E3, const std::string& extra = "",
                  bool smx = true) {
  // Drops the stepping in bits 3:0 and everything from bit 20 up: 0x506E3 and 0x1506E3 both become
  // 0x506E0.
  uint32_t model = signature & 0xFFFF0;
  // The three groups are nested: a model in hash is also in seal, and one in seal is also in ctrl.
  // 0x206A0 is in ctrl alone, 0x306C0 in ctrl and seal, 0x506E0 in all three.
  bool ctrl = model == 0x206A0 || model == 0x306A0 || model == 0x306C0 || model == 0x306D0 ||
              model == 0x40670 || model == 0x406E0 || model == 0x506E0;
  bool seal = model == 0x306C0 || model == 0x306D0 || model == 0x40670 || model == 0x406E0 ||
              model == 0x506E0;
  bool hash = model == 0x406E0 || model == 0x506E0;
  // The two ECX values differ in bit 6 only, the SMX flag of CPUID leaf 1. CPUID leaf 7 is given
  // to each model, including those where the collection does not ask for it.
  std::string e = "    - apic-id: " + std::to_string(apicId) + "\n" +
                  "      cpuid-1: {eax: " + std::to_string(signature) + ", ecx: " +
                  (smx ? "0x7FFAFBFF" : "0x7FFAFBBF") + "}\n" +
                  "      cpuid-7: {ebx: 0x4}\n"
                  "      microcode: 0xD6\n"
                  "      getsec-capabilities: 0x1FD\n"
                  "      msrs:\n"
                  "        0x3A: 0xFF07\n"
                  "        0xFE: 0x800\n"
                  "        0x17: 0x0004000000000000\n";
  if (ctrl) e += "        0x2E7: 0x1\n";
  if (seal) e += "        0x13A: 0x31\n";
  if (hash) e += "        0x20: 0x11\n        0x21: 0x22\n        0x22: 0x33\n        0x23: 0x44\n";
  // The extra text follows the MSR map, so its lines must carry their own indentation: six spaces
  // for a key of the processor.
  return e + extra;
}

// The processors section comes last, so a test can append lines such as "  pi-count: 2" to the
// result and they become keys of that section. Top-level sections such as pool go into the last
// argument instead.
std::string Profile(const std::vector<std::string>& entries, uint64_t ilp = 0,
                    const std::string& mp = "pi", const std::string& more = "") {
  std::string y = "format: 1\nfirmware:\n  mp-services: " + mp +
                  "\nmemory:\n  - base: 0xFED30000\n    size: 0x1000\n" + more +
                  "processors:\n  ilp: " + std::to_string(ilp) + "\n";
  // Without entries the key is left out, since a bare "list:" would be a null value in YAML.
  if (!entries.empty()) y += "  list:\n";
  for (const std::string& e : entries) y += e;
  return y;
}

struct Collected {
  uint32_t status;
  ProcessorTable table;  // its records point into `slots`
  // Moving this struct keeps the vector's buffer, so the table's pointer stays good. A copy would
  // still point into the slots of the original.
  std::vector<ProcessorRecord> slots;
  std::vector<std::string> log;
  std::vector<std::string> faults;
  size_t outstanding;
  std::vector<sim::WriteRecord> writes;
};

// Runs one collection and gathers what the tests look at. Log, faults, writes and the allocation
// count are read after the release, so they describe the finished state.
Collected Collect(const std::string& yaml) {
  auto sim = test::MakePlatform(yaml);
  test::RecordingPlatform recorder(*sim);
  Collected c{};
  sim->RunGuarded([&] {
    c.status = CollectProcessors(recorder, c.table);
    // The records are the simulated pool's; keep a copy and release them
    // as the driver does, so a leak shows as an outstanding allocation.
    if (c.table.Records != nullptr) c.slots.assign(c.table.Records, c.table.Records + c.table.SlotCount);
    // Released through the simulator and not the recorder, so this free does not appear in the
    // log; a " free" there is the collection's own.
    ReleaseProcessors(*sim, c.table);
    return 0;
  });
  // The pool's records are gone, so the table is pointed at the copy. If there were none, the
  // count becomes 0 and lookups by processor number find nothing.
  c.table.Records = c.slots.data();
  c.table.SlotCount = c.slots.size();
  c.log = recorder.Log();
  c.faults = sim->Faults();
  c.outstanding = sim->OutstandingAllocations();
  c.writes = sim->Writes();
  return c;
}

// The log entry of an allocation of `records` Processor records.
std::string Alloc(int processor, uint64_t records) {
  // The size is computed from the record type, so the expected logs stay right when a field is
  // added.
  return "P" + std::to_string(processor) + " alloc " + std::to_string(records * sizeof(ProcessorRecord));
}

// Entries of the log that belong to enumeration and dispatch.
std::vector<std::string> MpCalls(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& e : log) {
    // The spaces belong to the match and keep a word from being found inside another one.
    for (const char* word : {" locate ", " count ", " whoami ", " run ", " pause", " alloc ", " free"}) {
      if (e.find(word) != std::string::npos) {
        out.push_back(e);
        // An entry is kept once even if it contains two of the words.
        break;
      }
    }
  }
  return out;
}

TEST(CollectProcessors, DescriptionAccessesInOrder) {
  Collected c = Collect(Profile({Entry(0), Entry(1)}));
  ASSERT_EQ(c.status, 0u);
  EXPECT_TRUE(c.faults.empty()) << c.faults[0];
  std::vector<std::string> onP1;
  for (const std::string& e : c.log) {
    // A position of 0 means the entry starts with the prefix. The space after P1 keeps out P10 and
    // above.
    if (e.rfind("P1 ", 0) == 0) onP1.push_back(e);
  }
  // The order matters around MSR 0x8B: it is cleared, CPUID leaf 1 makes the processor load its
  // microcode revision there, and only then is it read. In the second pass CR4 gets bit 14, SMXE,
  // before GETSEC, which is invalid without it.
  EXPECT_EQ(onP1, Lines({"P1 rdmsr 0x1B", "P1 read32 0xFEE00020", "P1 wrmsr 0x8B 0x0",
                                "P1 cpuid 1.0", "P1 rdmsr 0x8B", "P1 rdmsr 0x3A", "P1 rdmsr 0xFE",
                                "P1 rdmsr 0x17", "P1 rdmsr 0x2E7", "P1 rdmsr 0x13A",
                                "P1 rdmsr 0x20", "P1 rdmsr 0x21", "P1 rdmsr 0x22",
                                "P1 rdmsr 0x23", "P1 cpuid 7.0",
                                // second pass
                                "P1 rdcr4", "P1 wrcr4 0x4668", "P1 getsec 0"}));
}

// The calls are all made on the ILP, so its number is the prefix of each entry.
TEST(CollectProcessors, EnumerationAndDispatchOrder) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> calls;
    uint64_t count, ilp;
  };
  // The first allocation is the table, the second a single scratch record for the RLPs'
  // descriptions, freed before the second pass. With the ILP at 1 of 3 that gives Alloc(1, 3),
  // Alloc(1, 1), describe on 0 and 2, free, then capabilities on 0 and 2. The scratch record is
  // allocated even when there is no RLP.
  const std::vector<Case> cases = {
      {"single processor: both passes do nothing",
       Profile({Entry(0)}),
       {"P0 locate pi", "P0 count pi", "P0 whoami pi", "P0 locate framework", Alloc(0, 1),
        Alloc(0, 1), "P0 free", "P0 pause"},
       1, 0},
      {"ILP at 1 of 3: RLPs 0 and 2, a pause after each, after the pass, none in the second",
       Profile({Entry(0), Entry(1), Entry(2)}, 1),
       {"P1 locate pi", "P1 count pi", "P1 whoami pi", "P1 locate framework", Alloc(1, 3),
        Alloc(1, 1), "P1 run pi 0 describe", "P1 pause",
        "P1 run pi 2 describe", "P1 pause", "P1 free", "P1 pause", "P1 run pi 0 capabilities",
        "P1 run pi 2 capabilities"},
       3, 1},
      {"framework only: counts and dispatch through it",
       Profile({Entry(0), Entry(1)}, 0, "framework"),
       {"P0 locate pi", "P0 locate framework", "P0 count framework", "P0 whoami framework",
        Alloc(0, 2), Alloc(0, 1), "P0 run framework 1 describe",
        "P0 pause", "P0 free", "P0 pause", "P0 run framework 1 capabilities"},
       2, 0},
      {"both: the framework's count wins, routines go through PI",
       Profile({Entry(0), Entry(1), Entry(2)}, 0, "both", "") + "  pi-count: 2\n  framework-count: 3\n",
       {"P0 locate pi", "P0 count pi", "P0 whoami pi", "P0 locate framework",
        "P0 count framework", "P0 whoami framework", Alloc(0, 3), Alloc(0, 1),
        "P0 run pi 1 describe", "P0 pause",
        "P0 run pi 2 describe", "P0 pause", "P0 free", "P0 pause", "P0 run pi 1 capabilities",
        "P0 run pi 2 capabilities"},
       3, 0},
  };
  for (const Case& c : cases) {
    Collected got = Collect(c.yaml);
    EXPECT_EQ(got.status, 0u) << c.name;
    EXPECT_EQ(MpCalls(got.log), c.calls) << c.name;
    EXPECT_EQ(got.table.ProcessorCount, c.count) << c.name;
    EXPECT_EQ(got.table.IlpIndex, c.ilp) << c.name;
    EXPECT_EQ(got.table.NoMpServices, 0) << c.name;
    EXPECT_TRUE(got.faults.empty()) << c.name << ": " << got.faults[0];
    EXPECT_EQ(got.outstanding, 0u) << c.name;
  }
}

// APIC IDs 4 to 7 differ from processor numbers 0 to 3, so a table indexed by APIC ID would fail.
// The ILP is number 2 and must land in slot 2 although it is not the first processor.
TEST(CollectProcessors, RecordsSitAtTheirProcessorNumbers) {
  Collected c = Collect(Profile({Entry(4), Entry(5), Entry(6), Entry(7)}, 2));
  ASSERT_EQ(c.status, 0u);
  for (uint64_t i = 0; i < 4; ++i) {
    const ProcessorRecord& r = c.table.Records[i];
    EXPECT_EQ(r.ApicId, 4 + i) << i;
    EXPECT_EQ(r.Signature, 0x506E3u) << i;
    EXPECT_EQ(r.SmxCapabilities, 0x1FDu) << i;
  }
  EXPECT_EQ(ProcessorSlot(c.table, 4), nullptr);  // nothing beyond the count
}

TEST(CollectProcessors, FieldsOfOneRecord) {
  // The values are picked so that neighbouring bits differ or a field exceeds 32 bits, which shows
  // a wrong shift or a cut-off value.
  std::string yaml = Profile({"    - apic-id: 3\n"
                              "      cpuid-1: {eax: 0x406E3, ecx: 0x60}\n"
                              "      cpuid-7: {ebx: 0xFFFFFFFB}\n"
                              "      microcode: 0xC2\n"
                              "      bios-sign-id: 0x0000001200000000\n"
                              "      getsec-capabilities: 0xFFFFFFFF\n"
                              "      msrs: {0x3A: 0x4FF0E, 0xFE: 0x0800, 0x17: 0x001C000000000000,\n"
                              "             0x2E7: 0xFFFFFFFE, 0x13A: 0x100000001,\n"
                              "             0x20: 1, 0x21: 2, 0x22: 3, 0x23: 0x8000000000000000}\n"});
  Collected c = Collect(yaml);
  ASSERT_EQ(c.status, 0u);
  ASSERT_TRUE(c.faults.empty()) << c.faults[0];
  const ProcessorRecord& r = c.table.Records[0];
  EXPECT_EQ(r.ApicId, 3u);
  EXPECT_EQ(r.Signature, 0x406E3u);
  // Bits 5 and 6 of ECX, VMX and SMX, are the ones set in 0x60.
  EXPECT_EQ(r.FeatureFlags, 0x60u);
  // Loaded after 0 was written and CPUID ran, not the stale 0x12.
  EXPECT_EQ(r.MicrocodeRevision, 0xC2u);
  EXPECT_EQ(r.SmxSupported, 1);
  EXPECT_EQ(r.VmxSupported, 1);
  // From bit 11 of MSR 0xFE, the one bit set in 0x800.
  EXPECT_EQ(r.SmrrSupported, 1);
  // 0x4FF0E split up: bit 0 is clear, so the lock is 0; bits 1, 2 and 3 are set; bits 14:8 are
  // 0x7F; bit 15 and bit 18 are 1.
  EXPECT_EQ(r.FeatureControl, 0x4FF0Eu);
  EXPECT_EQ(r.FcLock, 0);
  EXPECT_EQ(r.FcVmxInSmx, 1);
  EXPECT_EQ(r.FcVmxOutsideSmx, 1);
  EXPECT_EQ(r.FcSmrrEnable, 1);
  EXPECT_EQ(r.FcSenterLocalEnables, 0x7Fu);
  EXPECT_EQ(r.FcSenterGlobalEnable, 1);
  EXPECT_EQ(r.FcQveEnable, 1);
  EXPECT_EQ(r.SmxCapabilities, 0xFFFFFFFFu);
  // With all bits set each flag must be stored as 1 and not as its mask, or the sum of the seven
  // others would not be 7.
  EXPECT_EQ(r.CapChipsetPresent, 1);
  EXPECT_EQ(r.CapEnteraccs + r.CapExitac + r.CapSenter + r.CapSexit + r.CapParameters +
                r.CapSmctrl + r.CapWakeup,
            7);
  EXPECT_EQ(r.PlatformIdMsr, 0x001C000000000000u);
  EXPECT_EQ(r.CtrlSts, 0xFFFFFFFEu);
  // Needs more than 32 bits, so it would read as 1 if the upper half were lost.
  EXPECT_EQ(r.SacmInfo, 0x100000001u);
  EXPECT_EQ(r.PublicKeyHash[0], 1u);
  EXPECT_EQ(r.PublicKeyHash[3], 0x8000000000000000u);
  EXPECT_EQ(r.QveSupported, 0);  // EBX bit 2 clear
}

// Sets one capability bit at a time and expects exactly one field to follow.
TEST(CollectProcessors, CapabilityBitsEachToItsField) {
  // Pointers to members let one loop check the eight fields. There is no entry for bit 1, which
  // has no field of its own.
  const struct {
    uint32_t value;
    uint8_t ProcessorRecord::*field;
  } bits[] = {{1u << 0, &ProcessorRecord::CapChipsetPresent}, {1u << 2, &ProcessorRecord::CapEnteraccs},
              {1u << 3, &ProcessorRecord::CapExitac},         {1u << 4, &ProcessorRecord::CapSenter},
              {1u << 5, &ProcessorRecord::CapSexit},          {1u << 6, &ProcessorRecord::CapParameters},
              {1u << 7, &ProcessorRecord::CapSmctrl},         {1u << 8, &ProcessorRecord::CapWakeup}};
  uint8_t ProcessorRecord::*all[] = {&ProcessorRecord::CapChipsetPresent, &ProcessorRecord::CapEnteraccs,
                                     &ProcessorRecord::CapExitac,         &ProcessorRecord::CapSenter,
                                     &ProcessorRecord::CapSexit,          &ProcessorRecord::CapParameters,
                                     &ProcessorRecord::CapSmctrl,         &ProcessorRecord::CapWakeup};
  for (const auto& b : bits) {
    auto entry = [&](int apicId) {
      // Bit 1 is added to each value. For bit 2 the processor reports 0x6: CapEnteraccs must be 1,
      // the other seven 0.
      return "    - apic-id: " + std::to_string(apicId) +
             "\n      cpuid-1: {ecx: 0x40}\n      getsec-capabilities: " +
             std::to_string(b.value | 0x2) + "\n";
    };
    // Bit 1 is not kept; the RLP gets the same decoding as the ILP.
    Collected c = Collect(Profile({entry(0), entry(1)}));
    ASSERT_EQ(c.status, 0u);
    for (uint64_t p = 0; p < 2; ++p) {
      for (auto field : all) {
        EXPECT_EQ(c.table.Records[p].*field, field == b.field ? 1 : 0) << b.value << " on " << p;
      }
      // The raw value is stored whole, including the bit that has no field.
      EXPECT_EQ(c.table.Records[p].SmxCapabilities, b.value | 0x2);
    }
  }
}

TEST(CollectProcessors, SignatureGroupsDecideTheModelSpecificReads) {
  struct Case {
    uint32_t signature;
    bool ctrl, seal, hash;
  };
  // 0x506E0 and 0x506EF are the lowest and highest stepping of one model and must behave alike.
  const Case cases[] = {
      {0x206A7, true, false, false}, {0x306A9, true, false, false}, {0x306C3, true, true, false},
      {0x306D4, true, true, false},  {0x40671, true, true, false},  {0x406E3, true, true, true},
      {0x506E0, true, true, true},   {0x506EF, true, true, true},   {0x906E9, false, false, false},
      {0x20652, false, false, false}, {0x106A5, false, false, false},
      // the mask 0xFFFF0 leaves out the extended family (bits 27:20)
      {0x1506E3, true, true, true},
  };
  for (const Case& k : cases) {
    // Two processors of the same model, so the choice is checked both for the ILP, which describes
    // itself, and for a dispatched RLP.
    Collected c = Collect(Profile({Entry(0, k.signature), Entry(1, k.signature)}));
    ASSERT_EQ(c.status, 0u) << std::hex << k.signature;
    // Entry gives the model-specific MSRs only where they exist: a read
    // outside its group would fault.
    EXPECT_TRUE(c.faults.empty()) << std::hex << k.signature << ": " << c.faults[0];
    for (uint64_t p = 0; p < 2; ++p) {
      const ProcessorRecord& r = c.table.Records[p];
      // The expected numbers are those Entry gives the MSRs. A field whose MSR is not read stays
      // 0.
      EXPECT_EQ(r.CtrlSts, k.ctrl ? 1u : 0u) << std::hex << k.signature;
      EXPECT_EQ(r.SacmInfo, k.seal ? 0x31u : 0u) << std::hex << k.signature;
      EXPECT_EQ(r.PublicKeyHash[0], k.hash ? 0x11u : 0u) << std::hex << k.signature;
      // Each entry reports EBX bit 2 in CPUID leaf 7, so a 0 here comes from the leaf not being
      // asked, not from the processor.
      EXPECT_EQ(r.QveSupported, k.hash ? 1 : 0) << std::hex << k.signature;
    }
    size_t leaf7 = 0;
    // Adds 1 for each matching entry. Two are expected where the leaf is used, one per processor.
    for (const std::string& e : c.log) leaf7 += e.find("cpuid 7.0") != std::string::npos;
    EXPECT_EQ(leaf7, k.hash ? 2u : 0u) << std::hex << k.signature;
  }
}

// SMX is decided for each processor by its own flag: an ILP without it does not keep the RLP from
// running GETSEC.
TEST(CollectProcessors, GetsecAndCr4OnlyWhereSmxExists) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::string> getsec;   // log entries "Pn getsec 0"
    std::vector<std::string> cr4Writes;
  };
  // 0x4668 already contains bit 14, so writing CR4 would change nothing, and no write is expected.
  std::string smxeSet = "      cr4: 0x4668\n";
  const Case cases[] = {
      {"no processor has SMX", {Entry(0, 0x506E3, "", false), Entry(1, 0x506E3, "", false)}, {}, {}},
      {"only the RLP has SMX",
       {Entry(0, 0x506E3, "", false), Entry(1)},
       {"P1 getsec 0"},
       {"P1 wrcr4 0x4668"}},
      {"SMXE already set on the ILP: no write there",
       {Entry(0, 0x506E3, smxeSet), Entry(1)},
       {"P0 getsec 0", "P1 getsec 0"},
       {"P1 wrcr4 0x4668"}},
  };
  for (const Case& k : cases) {
    Collected c = Collect(Profile(k.entries));
    ASSERT_EQ(c.status, 0u) << k.name;
    EXPECT_TRUE(c.faults.empty()) << k.name << ": " << c.faults[0];
    std::vector<std::string> getsec, cr4;
    for (const std::string& e : c.log) {
      if (e.find(" getsec ") != std::string::npos) getsec.push_back(e);
      if (e.find(" wrcr4 ") != std::string::npos) cr4.push_back(e);
    }
    EXPECT_EQ(getsec, k.getsec) << k.name;
    EXPECT_EQ(cr4, k.cr4Writes) << k.name;
    for (uint64_t p = 0; p < 2; ++p) {
      // Without SMX the capabilities are never queried, so the raw value and the flags keep their
      // initial 0.
      if (c.table.Records[p].SmxSupported == 0) {
        EXPECT_EQ(c.table.Records[p].SmxCapabilities, 0u) << k.name;
        EXPECT_EQ(c.table.Records[p].CapSenter, 0) << k.name;
      }
    }
  }
}

TEST(CollectProcessors, OnlyTheIlpAfterALaunch) {
  // The 01 at 0xFED30000 is what makes this a platform after a launch; Profile describes the same
  // region without it.
  std::string yaml =
      "format: 1\nmemory:\n  - base: 0xFED30000\n    hex: '01'\n    size: 0x1000\n"
      "processors:\n  ilp: 1\n  list:\n" +
      Entry(0) + Entry(1) + Entry(2);
  Collected c = Collect(yaml);
  ASSERT_EQ(c.status, 0u);
  // The count is still that of the firmware, and the table has a slot for each processor. The
  // RLPs' slots just stay zero, so code that uses them must allow for a signature of 0.
  EXPECT_EQ(c.table.ProcessorCount, 3u);
  EXPECT_EQ(c.table.Records[1].Signature, 0x506E3u);
  EXPECT_EQ(c.table.Records[0].Signature, 0u);
  EXPECT_EQ(c.table.Records[2].Signature, 0u);
  for (const std::string& e : c.log) {
    EXPECT_EQ(e.find(" run "), std::string::npos) << e;
    // the table's records only, no scratch record
    if (e.find(" alloc ") != std::string::npos) {
      EXPECT_EQ(e, Alloc(1, 3));
    }
  }
}

}  // namespace
}  // namespace q64

namespace q64 {
namespace {

TEST(CollectProcessors, FailuresEndTheCollection) {
  struct Case {
    const char* name;
    std::string yaml;
    uint32_t status;
    std::vector<uint64_t> filled;  // records holding a description
  };
  // The top bit marks an EFI error, and the low part, 7, is a device error.
  std::string failing = "      run-error: 0x8000000000000007\n";
  std::string disabled = "      enabled: false\n";
  // The collection stops at the first RLP that cannot run: with number 2 of 4 failing, 0 and 1 are
  // described and 3 is never reached. Allocation 1 is the table and allocation 2 the scratch
  // record. When the second fails, the ILP's record is already filled, because it is written
  // straight into its slot beforehand.
  const Case cases[] = {
      {"an RLP whose routine cannot run", Profile({Entry(0), Entry(1), Entry(2, 0x506E3, failing), Entry(3)}),
       3, {0, 1}},
      {"a disabled processor counts and cannot run", Profile({Entry(0), Entry(1, 0x506E3, disabled), Entry(2)}),
       3, {0}},
      {"a counted processor that does not exist", Profile({Entry(0)}) + "  pi-count: 2\n", 3, {0}},
      {"an RLP that fails in the second pass",
       Profile({Entry(0), Entry(1, 0x506E3, failing + "      run-error-after: 1\n"), Entry(2)}), 3,
       {0, 1, 2}},
      {"no memory for the records", Profile({Entry(0), Entry(1)}, 0, "pi", "pool:\n  fail-allocations: [1]\n"),
       4, {}},
      {"no scratch record", Profile({Entry(0), Entry(1)}, 0, "pi", "pool:\n  fail-allocations: [2]\n"),
       4, {0}},
  };
  for (const Case& k : cases) {
    Collected c = Collect(k.yaml);
    EXPECT_EQ(c.status, k.status) << k.name;
    EXPECT_EQ(c.outstanding, 0u) << k.name << ": the scratch record is released";
    EXPECT_TRUE(c.faults.empty()) << k.name << ": " << c.faults[0];
    for (uint64_t i = 0; i < 4; ++i) {
      bool filled = std::find(k.filled.begin(), k.filled.end(), i) != k.filled.end();
      // There may be fewer than four slots, or none at all, so a null result counts as not filled.
      // Otherwise a signature other than 0 shows that a description was stored.
      const ProcessorRecord* r = ProcessorSlot(c.table, i);
      EXPECT_EQ(r != nullptr && r->Signature != 0, filled) << k.name << " record " << i;
    }
  }
}

// Servers report far more than 36 processors, and firmware may give the ILP
// a number it did not count.
TEST(CollectProcessors, EveryProcessorFirmwareReports) {
  // One list entry stands for the given number of processors, alike except for their APIC IDs.
  auto many = [](uint64_t copies) {
    return Entry(0, 0x506E3, "      copies: " + std::to_string(copies) + "\n");
  };
  {
    Collected c = Collect(Profile({many(300)}, 3));
    ASSERT_EQ(c.status, 0u);
    EXPECT_EQ(c.table.ProcessorCount, 300u);
    EXPECT_EQ(c.table.SlotCount, 300u);
    for (uint64_t i = 0; i < 300; ++i) {
      // APIC IDs are 8 bits: the simulated IDs wrap after 255
      EXPECT_EQ(ProcessorSlot(c.table, i)->ApicId, i & 0xFF) << i;
      EXPECT_EQ(ProcessorSlot(c.table, i)->SmxCapabilities, 0x1FDu) << i;
    }
    EXPECT_TRUE(c.faults.empty()) << c.faults[0];
    EXPECT_EQ(c.outstanding, 0u);
  }
  // The slot count is kept apart from the processor count, because the ILP may need a slot that
  // the firmware's count does not cover.
  struct Case {
    const char* name;
    std::string yaml;
    uint64_t count, ilp, slots;
    std::vector<std::string> runs;  // the description routines run
    uint32_t ilpApic;
  };
  // With a count of 2 and the ILP numbered 3, slots 0 and 1 belong to the counted processors and
  // slot 2 to the ILP, so three slots serve the numbers 0, 1 and 3. With a count of 0 the ILP's
  // slot is the only one, and no routine is dispatched.
  const Case cases[] = {
      {"ILP numbered beyond the count: its own slot after the counted ones",
       Profile({many(4)}, 3) + "  pi-count: 2\n", 2, 3, 3,
       {"P3 run pi 0 describe", "P3 run pi 1 describe"}, 3},
      {"a count of 0: the ILP alone", Profile({many(2)}, 1) + "  pi-count: 0\n", 0, 1, 1, {}, 1},
  };
  for (const Case& k : cases) {
    Collected c = Collect(k.yaml);
    EXPECT_EQ(c.status, 0u) << k.name;
    EXPECT_EQ(c.table.ProcessorCount, k.count) << k.name;
    EXPECT_EQ(c.table.IlpIndex, k.ilp) << k.name;
    EXPECT_EQ(c.table.SlotCount, k.slots) << k.name;
    // The APIC ID tells whether the lookup found the ILP's own slot and not that of a counted
    // processor.
    EXPECT_EQ(IlpRecord(c.table).ApicId, k.ilpApic) << k.name;
    EXPECT_EQ(IlpRecord(c.table).Signature, 0x506E3u) << k.name;
    std::vector<std::string> runs;
    for (const std::string& e : c.log) {
      if (e.find(" describe") != std::string::npos) runs.push_back(e);
    }
    EXPECT_EQ(runs, k.runs) << k.name;
    // The number asked for, 6 and then 2, is above both the counted numbers and the ILP's, so
    // there must be no slot for it.
    EXPECT_EQ(ProcessorSlot(c.table, k.count + k.ilp + 1), nullptr) << k.name;
    EXPECT_TRUE(c.faults.empty()) << k.name << ": " << c.faults[0];
    EXPECT_EQ(c.outstanding, 0u) << k.name;
  }
  {
    // A pool too small for the records of every counted processor: the
    // collection fails as an allocation, with nothing described.
    Collected c = Collect(Profile({many(4096)}, 0, "pi", "pool:\n  limit: 0x10000\n"));
    // The limit leaves 16 bytes for each of 4096 records, less than the key hash alone takes.
    EXPECT_EQ(c.status, uint32_t{kStatusCpuMemory});
    EXPECT_EQ(c.table.SlotCount, 0u);
    // Not even the ILP may have been described, since the table comes before the first MSR read.
    for (const std::string& e : c.log) EXPECT_EQ(e.find("rdmsr"), std::string::npos) << e;
    EXPECT_EQ(c.outstanding, 0u);
  }
}

TEST(ProcessorSlotsNeeded, CountsTheIlpOnceAndNeverWraps) {
  EXPECT_EQ(ProcessorSlotsNeeded(4, 0), 4u);
  EXPECT_EQ(ProcessorSlotsNeeded(4, 3), 4u);
  // Numbers 0 to 3 are counted, so an ILP numbered 4 needs a fifth slot, while an ILP numbered 3
  // is already among them.
  EXPECT_EQ(ProcessorSlotsNeeded(4, 4), 5u);
  EXPECT_EQ(ProcessorSlotsNeeded(0, 0), 1u);
  // The result 0 means that the records cannot be sized. It cannot be mistaken for a real answer,
  // as the ILP always needs one slot.
  EXPECT_EQ(ProcessorSlotsNeeded(UINT64_MAX, 0), 0u);
  EXPECT_EQ(ProcessorSlotsNeeded(UINT64_MAX / sizeof(ProcessorRecord), 0),
            UINT64_MAX / sizeof(ProcessorRecord));
  // The count alone would just fit in 64 bits of bytes; the extra slot for an ILP outside it
  // pushes the size over the limit.
  EXPECT_EQ(ProcessorSlotsNeeded(UINT64_MAX / sizeof(ProcessorRecord), UINT64_MAX), 0u);
}

// A whole run changes only IA32_BIOS_SIGN_ID (to 0) on every described
// processor and CR4.SMXE on those that executed GETSEC (apart from the TPM
// interface registers, which the TPM tests audit).
TEST(CollectProcessors, WhatAWholeRunWrites) {
  // The ILP is number 2 and number 1 has no SMX, so the expected list shows both the order of the
  // processors and the one CR4 write that must be missing.
  auto sim = test::MakePlatform(Profile({Entry(0), Entry(1, 0x506E3, "", false), Entry(2)}, 2));
  sim::RunResult result = test::RunProgram(*sim, {"-c:P"});
  ASSERT_EQ(result.ending, sim::RunResult::Ending::Returned);
  std::vector<std::string> writes;
  for (const sim::WriteRecord& w : sim->Writes()) {
    // Leaves out the five 4 KiB pages of TPM registers, 0xFED40000 to 0xFED44FFF. A memory write
    // anywhere else shows up as "other" and fails the comparison.
    if (w.target == sim::WriteRecord::Target::Memory && w.address >= 0xFED40000 &&
        w.address < 0xFED45000) {
      continue;
    }
    // The processor number is written before the switch to hexadecimal, so it stays decimal.
    std::ostringstream s;
    s << "P" << w.processor << (w.target == sim::WriteRecord::Target::Msr   ? " msr "
                                : w.target == sim::WriteRecord::Target::Cr4 ? " cr4 "
                                                                            : " other ")
      << std::hex << w.address << "=" << w.value;
    writes.push_back(s.str());
  }
  // The ILP finishes both its steps, MSR and CR4, before any RLP runs. The RLPs then clear the MSR
  // in the first pass, and CR4 changes on number 0 in the second.
  EXPECT_EQ(writes, Lines({"P2 msr 8b=0", "P2 cr4 0=4668", "P0 msr 8b=0", "P1 msr 8b=0",
                           "P0 cr4 0=4668"}));
  EXPECT_TRUE(sim->Faults().empty()) << sim->Faults()[0];
}

}  // namespace
}  // namespace q64
