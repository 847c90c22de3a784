// The live backend on a fake root: what it refuses, what it reads from
// which file, what it writes, and that a capture of a live run replays to
// the same report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/Driver.h"
#include "app/RunReport.h"
#include "platforms/linux/AcpiOverlay.h"
#include "platforms/linux/FakeRoot.h"
#include "platforms/linux/LinuxFiles.h"
#include "platforms/linux/LinuxPlatform.h"
#include "platforms/linux/MemoryOverlay.h"
#include "platforms/profile/Profile.h"
#include "platforms/profile/Transcript.h"
#include "platforms/record/CaptureWriter.h"
#include "platforms/record/Recorder.h"
#include "platforms/sim/SimPlatform.h"
#include "support/SmbiosBytes.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

using live::LinuxPlatform;
using live::Refusal;
using test::FakePinner;
using test::FakeRoot;

// Runs the live Linux backend against a directory tree that stands in for the machine, with a
// pinner object in place of real CPU affinity. The whole-run tests go through RunLive, which opens
// the platform, puts a recorder in front of it, runs the program and copies transcript, capture,
// PCI writes and memory refusals into a LiveRun before the platform is gone. The other tests call
// the platform, the overlays or the text parsers directly. The tree must be laid out and altered
// before Open, since the tests expect Open itself to find what is wrong with it.
class EventLog final : public sim::ConsoleObserver {
 public:
  // Texts and attributes go into one list in the order they arrive, so that the rendered
  // transcript shows a colour change at the place where it happened.
  void OnText(const std::u16string& text) override {
    events.push_back({sim::ConsoleEvent::Kind::Text, text, 0});
  }
  void OnAttribute(uint32_t attribute) override {
    events.push_back({sim::ConsoleEvent::Kind::Attribute, u"", attribute});
  }
  std::vector<sim::ConsoleEvent> events;
};

class HeapMemory final : public record::CaptureMemory {
 public:
  // A size of zero is raised to one byte because calloc may return null for zero, which a caller
  // could take for a failed allocation.
  void* Allocate(uint64_t size) override { return std::calloc(1, size == 0 ? 1 : size); }
  void Free(void* buffer) override { std::free(buffer); }
};

// What one run left behind, by value. After a refusal only the first two fields are filled and the
// rest stay empty.
struct LiveRun {
  Refusal refusal = Refusal::None;
  std::string refusalText;
  std::string transcript;
  std::string capture;
  std::vector<LinuxPlatform::PciWrite> pciWrites;
  std::vector<live::RefusedRange> refused;
};

// The setup holds a pointer to the pinner, so the pinner must outlive the platform. The user ID is
// passed in rather than asked of the system, so the tests do not depend on who runs them.
live::LiveSetup SetupFor(const FakeRoot& root, FakePinner& pinner, uint32_t uid = 0) {
  live::LiveSetup setup;
  setup.Root = root.Path().string();
  setup.EffectiveUid = uid;
  setup.Pinner = &pinner;
  return setup;
}

// The first element is the program's name, as in any argv, so the options start at index 1.
std::vector<std::u16string> Argv(const std::vector<std::string>& args) {
  std::vector<std::u16string> argv{u"quorlin64"};
  for (const std::string& arg : args) argv.push_back(sim::Ucs2FromUtf8(arg));
  return argv;
}

// Keeps the JSON report of a run.
class KeepJson final : public RunReportSink {
 public:
  bool WantsJson() override { return true; }
  // The bytes are taken by their length and copied, so text stays usable after the run. With no
  // JSON it stays empty.
  void RunEnded(const RunFacts&, const CheckResults&, const uint8_t* json, uint64_t size) override {
    if (json != nullptr) text.assign(reinterpret_cast<const char*>(json), size);
  }
  std::string text;
};

// Opens the backend on root and, when it opened, runs the program through
// a recorder (with sink, when given, as the report's).
LiveRun RunLive(const FakeRoot& root, FakePinner& pinner, const std::vector<std::string>& args,
                RunReportSink* sink = nullptr,
                std::function<int(const std::string&, int)> openDevice = {}) {
  LiveRun run;
  live::LiveSetup setup = SetupFor(root, pinner);
  setup.OpenDevice = std::move(openDevice);
  LinuxPlatform platform(setup);
  run.refusal = platform.Open();
  run.refusalText = platform.RefusalText();
  if (run.refusal != Refusal::None) return run;
  EventLog log;
  platform.SetConsoleObserver(&log);
  HeapMemory memory;
  record::Recorder recorder(platform, memory);
  std::vector<std::u16string> argv = Argv(args);
  std::vector<const char16_t*> pointers;
  for (const std::u16string& arg : argv) pointers.push_back(arg.c_str());
  pointers.push_back(nullptr);
  platform.RunGuarded(
      [&] { return DriverMain(recorder, argv.size(), pointers.data(), test::kTestStamp, sink); });
  recorder.Finish();
  record::PoolArray<uint8_t> text(memory);
  EXPECT_TRUE(record::WriteCapture(recorder, text));
  run.capture.assign(reinterpret_cast<const char*>(text.Data()), text.Size());
  run.transcript = sim::RenderTranscript(log.events);
  run.pciWrites = platform.PciWrites();
  run.refused = platform.MemoryRefusals();
  return run;
}

// The access mode (O_RDONLY, O_WRONLY, O_RDWR) of every file under root
// this process holds open, by its path relative to root.
std::map<std::string, int> OpenModes(const FakeRoot& root) {
  std::map<std::string, int> modes;
  const std::string prefix = std::filesystem::canonical(root.Path()).string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind(prefix, 0) != 0) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    int flags = 0;
    while (info >> key) {
      if (key == "flags:") {
        info >> std::oct >> flags;
        break;
      }
    }
    modes[target.substr(prefix.size())] = flags & O_ACCMODE;
  }
  return modes;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- refusals ----

TEST(LinuxRefusal, EachCauseHasItsRefusalAndLine) {
  // The prepare functions are plain function pointers, so the lambdas below capture nothing and
  // get what they alter as arguments. The says field need only be a part of the refusal's text.
  struct Case {
    const char* name;
    void (*prepare)(FakeRoot& root, FakePinner& pinner);
    uint32_t uid;
    Refusal refusal;
    const char* says;
  };
  // Each row spoils one thing on a machine that would otherwise open, so the refusal can come from
  // nothing else. A list such as 3-1, whose range runs backwards, counts the same as a list that
  // is not there.
  const Case cases[] = {
      {"not root", [](FakeRoot&, FakePinner&) {}, 1000, Refusal::NotRoot, "run it as root"},
      {"no CPU list", [](FakeRoot& r, FakePinner&) { r.Remove("sys/devices/system/cpu/online"); },
       0, Refusal::NoProcessors, "online CPUs"},
      {"malformed CPU list",
       [](FakeRoot& r, FakePinner&) { r.Write("sys/devices/system/cpu/online", "3-1\n"); }, 0,
       Refusal::NoProcessors, "online CPUs"},
      {"no /dev/mem", [](FakeRoot& r, FakePinner&) { r.Remove("dev/mem"); }, 0,
       Refusal::MemoryRefused, "there is no"},
      {"restricted /dev/mem", [](FakeRoot& r, FakePinner&) { r.Resize("dev/mem", 0x100000); }, 0,
       Refusal::MemoryRefused, "boot with iomem=relaxed"},
      {"lockdown",
       [](FakeRoot& r, FakePinner&) {
         // The image is cut to the same 1 MiB as in the row before, and the refusal is the same.
         // The lockdown file changes only the advice: the mode in brackets is the active one and
         // is named in the text.
         r.Resize("dev/mem", 0x100000);
         r.Write("sys/kernel/security/lockdown", "none integrity [confidentiality]\n");
       },
       0, Refusal::MemoryRefused, "locked down (confidentiality)"},
      {"no msr module", [](FakeRoot& r, FakePinner&) { r.Remove("dev/cpu/2/msr"); }, 0,
       Refusal::NoMsrModule, "/dev/cpu/2/msr is missing: load the msr module"},
      {"CPU not pinnable", [](FakeRoot&, FakePinner& p) { p.refused.insert(2); }, 0,
       Refusal::CannotPin, "cannot pin the run to CPU 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRoot root;
    root.LayOutMachine();
    FakePinner pinner;
    // Runs after LayOutMachine, which would otherwise put back what the case took away, and before
    // Open, which has to meet the damage.
    c.prepare(root, pinner);
    LinuxPlatform platform(SetupFor(root, pinner, c.uid));
    EXPECT_EQ(platform.Open(), c.refusal);
    EXPECT_TRUE(Has(platform.RefusalText(), c.says)) << platform.RefusalText();
    EXPECT_EQ(platform.RefusalText().find('\n'), std::string::npos) << "one line";
  }
}

// Starting on CPU 2 rather than 0 tells a backend that returns to its starting CPU from one that
// merely ends on the first or the last of the list.
TEST(LinuxRefusal, OpensOnTheLaidOutMachineAndStaysOnTheStartingCpu) {
  FakeRoot root;
  root.LayOutMachine();
  FakePinner pinner;
  pinner.current = 2;
  LinuxPlatform platform(SetupFor(root, pinner));
  ASSERT_EQ(platform.Open(), Refusal::None) << platform.RefusalText();
  // The index starts at 9, which no processor here has, so a call that left it unset would fail
  // the check below.
  uint64_t ilp = 9, count = 0;
  platform.ProcessorCount(MpProtocol::Pi, &count);
  platform.CurrentProcessorIndex(MpProtocol::Pi, &ilp);
  // The online CPUs are 0 and 2. The program sees them as processors 0 and 1, so a processor index
  // is a place in the online list and not the kernel's CPU number.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ilp, 1u) << "CPU 2 is the second online CPU";
  // Every CPU tried once, the starting one last, where the run stays.
  EXPECT_EQ(pinner.pins, (std::vector<uint32_t>{0, 2}));
  EXPECT_FALSE(platform.MpLocate(MpProtocol::Framework));
}

// ---- a whole run ----

TEST(LinuxRun, ReadsEachFactFromItsKernelFile) {
  FakeRoot root;
  root.LayOutMachine();
  root.SetPci(0, 31, 0, 0xE4, 0x00C0FF07);  // what the running kernel left there
  const std::vector<uint8_t> msr0 = root.Read("dev/cpu/0/msr");
  const std::vector<uint8_t> msr2 = root.Read("dev/cpu/2/msr");
  FakePinner pinner;
  LiveRun run = RunLive(root, pinner, {"-c:PCT"});
  ASSERT_EQ(run.refusal, Refusal::None) << run.refusalText;
  const std::string& t = run.transcript;

  // Microcode from sysfs where it has one (not the MSR's 0x1111), else from
  // /proc/cpuinfo; the APIC IDs from /proc/cpuinfo.
  EXPECT_TRUE(
      Has(t,
          "CPU 00 -- ILP\n---------------\nAPIC ID                                     = 0x0\n"
          "CPUID                                       = 0x106A5\n"
          "IA32_BIOS_SIGN_ID                           = 0x2C\n"))
      << t;
  EXPECT_TRUE(
      Has(t,
          "CPU 01 -- RLP\n---------------\nAPIC ID                                     = 0x4\n"
          "CPUID                                       = 0x106A5\n"
          "IA32_BIOS_SIGN_ID                           = 0x2D\n"))
      << t;
  // Each CPU's own MSR file: CPU 2's IA32_FEATURE_CONTROL differs.
  EXPECT_TRUE(Has(t, "[15]   SENTER Global Enable                 = 1\n")) << t;
  EXPECT_TRUE(Has(t, "[15]   SENTER Global Enable                 = 0\n")) << t;
  // SMX is there but GETSEC cannot run: one line instead of the capabilities.
  EXPECT_TRUE(Has(t, "GETSEC[CAPABILITIES]                        = not available\n\n")) << t;
  EXPECT_FALSE(Has(t, "SENTER is available")) << t;
  // PCI from the config files, the DMAR through the tables sysfs holds.
  EXPECT_TRUE(Has(t, "Collecting IOQ...Done.\n")) << t;
  EXPECT_TRUE(Has(t, "Testing IOQ...Done.\n")) << t;
  EXPECT_TRUE(Has(t, "= 0x104\n")) << t;
  // No TPM device and no TIS registers: no TPM at all, and no driver that
  // holds the registers.
  EXPECT_TRUE(Has(t, "Collecting TPM...[[RED]]No TPM present.<LF>\n")) << t;
  EXPECT_TRUE(Has(t, "ACCESS, VID, DID, RID                       = not available\n")) << t;
  EXPECT_FALSE(Has(t, "held by the TPM driver")) << t;
  for (const char* line :
       {"Not available: CR4 (ring 0 only); CR4.SMXE was neither read nor set.\n",
        "Not available: GETSEC (ring 0 only); GETSEC[CAPABILITIES] was not read.\n",
        "Not available: TPM TIS registers (no TPM device); ACCESS, VID, DID and RID were not "
        "read.\n"}) {
    EXPECT_TRUE(Has(t, std::string("[[YELLOW]]") + line)) << line << t;
  }

  // Its only writes: the PCH feature index, to 0 and then 4, and at the
  // end back to what the kernel had there; no MSR.
  ASSERT_EQ(run.pciWrites.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& w = run.pciWrites[i];
    EXPECT_TRUE(w.Bus == 0 && w.Device == 31 && w.Function == 0 && w.Register == 0xE4 && w.Done);
    EXPECT_EQ(w.Value, (std::vector<uint32_t>{0, 4, 0x00C0FF07})[i]);
  }
  const std::vector<uint8_t> pch = root.Read(FakeRoot::PciConfig(0, 31, 0));
  EXPECT_EQ(std::vector<uint8_t>(pch.begin() + 0xE4, pch.begin() + 0xE8),
            (std::vector<uint8_t>{0x07, 0xFF, 0xC0, 0x00}));
  EXPECT_EQ(root.Read("dev/cpu/0/msr"), msr0);
  EXPECT_EQ(root.Read("dev/cpu/2/msr"), msr2);
  // The flash part lies past the image's end: refused, and said so.
  ASSERT_FALSE(run.refused.empty());
  EXPECT_EQ(run.refused.back().Base + run.refused.back().Length, 1ull << 32);
}

// The replay is given the live run's command line. If the two differed, the replay could ask for
// facts that the live run never read.
TEST(LinuxRun, CaptureReplaysToTheSameReport) {
  FakeRoot root;
  root.LayOutMachine();
  FakePinner pinner;
  LiveRun run = RunLive(root, pinner, {"-c:A"});
  ASSERT_EQ(run.refusal, Refusal::None) << run.refusalText;
  // The capture has to list what the live backend could not read, or the replay could not print
  // the same lines about it.
  EXPECT_TRUE(Has(run.capture, "  unavailable: [cr4, getsec, tis]\n")) << run.capture;
  sim::SimPlatform replay(sim::LoadProfileText(run.capture, "capture.yaml", ""));
  replay.Run(Argv({"-c:A"}), test::kTestStamp);
  // Checked before the transcripts, so that a fact missing from the capture is reported by its
  // name and not just as a long difference in text.
  EXPECT_EQ(replay.MissingFact(), "");
  EXPECT_EQ(test::Transcript(replay), run.transcript);
}

TEST(LinuxRun, RoutinesRunPinnedToTheirCpu) {
  FakeRoot root;
  root.LayOutMachine();
  FakePinner pinner;
  LinuxPlatform platform(SetupFor(root, pinner));
  ASSERT_EQ(platform.Open(), Refusal::None);
  // The routine is a plain function with one void pointer, so all it needs and all it finds goes
  // through this struct.
  struct Seen {
    FakePinner* pinner;
    int cpu;
    uint64_t featureControl;
  } seen{&pinner, -1, 0};
  // Processor 1 is CPU 2. The call returns only after the routine has run, since its results are
  // read straight away.
  EXPECT_EQ(platform.RunOnProcessor(
                MpProtocol::Pi, 1,
                [](Platform& p, void* a) {
                  auto* s = static_cast<Seen*>(a);
                  s->cpu = s->pinner->current;
                  // Reads the MSR of the CPU the routine is pinned to, though no CPU is named in
                  // the call.
                  s->featureControl = p.MsrRead(0x3A);
                },
                &seen),
            kEfiSuccess);
  EXPECT_EQ(seen.cpu, 2);
  // CPU 2 gives 0x5 and CPU 0 gives 0xFF07. Bit 15 is clear in the first and set in the second,
  // which is the difference the whole-run test sees in the report.
  EXPECT_EQ(seen.featureControl, 0x5u);
  EXPECT_EQ(pinner.current, 0) << "back on the ILP";
  EXPECT_EQ(platform.MsrRead(0x3A), 0xFF07u);
  // A CPU that refuses: the routine does not run, and the run says so.
  pinner.refused.insert(2);
  // Put back to -1 because the first call left 2 here. The second routine would write 99, so any
  // change from -1 means that it ran.
  seen.cpu = -1;
  EXPECT_NE(
      platform.RunOnProcessor(
          MpProtocol::Pi, 1, [](Platform&, void* a) { static_cast<Seen*>(a)->cpu = 99; }, &seen),
      kEfiSuccess);
  EXPECT_EQ(seen.cpu, -1);
  // The valid indices are 0 and 1. The number 2 names a CPU of the machine but no processor of the
  // program.
  EXPECT_NE(platform.RunOnProcessor(
                MpProtocol::Pi, 2, [](Platform&, void*) {}, nullptr),
            kEfiSuccess)
      << "no processor 2";
}

TEST(LinuxRun, WritesOnlyThePchFeatureIndex) {
  FakeRoot root;
  root.LayOutMachine();
  root.SetPci(0, 2, 0, 0, 0x01268086);
  FakePinner pinner;
  LinuxPlatform platform(SetupFor(root, pinner));
  ASSERT_EQ(platform.Open(), Refusal::None);
  struct Case {
    uint32_t device, function, reg;
    bool written;
  };
  const Case cases[] = {{31, 0, 0xE4, true},
                        {31, 0, 0xE8, false},
                        {31, 1, 0xE4, false},
                        {2, 0, 0x04, false},
                        {0, 0, 0xE4, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> before = root.Read(FakeRoot::PciConfig(0, c.device, c.function));
    platform.PciConfigWrite32(0, c.device, c.function, c.reg, 0xA5A5A5A5);
    std::vector<uint8_t> after = root.Read(FakeRoot::PciConfig(0, c.device, c.function));
    EXPECT_EQ(before != after, c.written) << c.device << "." << c.function << " " << c.reg;
    EXPECT_EQ(platform.PciWrites().back().Done, c.written);
  }
  // Functions that do not exist read as all ones.
  EXPECT_EQ(platform.PciConfigRead32(0, 5, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(platform.PciConfigRead32(0, 2, 0, 0), 0x01268086u);
  // Only the PCH's file is open for writing; the host bridge's is read-only.
  EXPECT_EQ(platform.PciConfigRead32(0, 0, 0, 0), 0x01048086u);
  const std::map<std::string, int> modes = OpenModes(root);
  EXPECT_EQ(modes.at(FakeRoot::PciConfig(0, 31, 0)), O_RDWR);
  EXPECT_EQ(modes.at(FakeRoot::PciConfig(0, 0, 0)), O_RDONLY);
  EXPECT_EQ(modes.at(FakeRoot::PciConfig(0, 2, 0)), O_RDONLY);
  // Closing puts the register back as the kernel had it (0 here).
  const std::vector<uint8_t> before = root.Read(FakeRoot::PciConfig(0, 31, 0));
  ASSERT_NE(before[0xE4], 0);
  platform.RestorePchFeatureIndex();
  EXPECT_EQ(root.Read(FakeRoot::PciConfig(0, 31, 0))[0xE4], 0);
  EXPECT_EQ(platform.PciWrites().back().Value, 0u);
  const size_t writes = platform.PciWrites().size();
  platform.RestorePchFeatureIndex();
  EXPECT_EQ(platform.PciWrites().size(), writes) << "put back once";
}

TEST(LinuxRun, MemoryReadsHaveTheWidthAskedForAndRefusalsReadAsOnes) {
  FakeRoot root;
  root.LayOutMachine();
  // The eight bytes lie on both sides of the page boundary at 0x2000: 0x11 to 0x44 end one page,
  // 0x55 to 0x88 begin the next.
  root.WriteAt("dev/mem", 0x1FFC, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  FakePinner pinner;
  LinuxPlatform platform(SetupFor(root, pinner));
  ASSERT_EQ(platform.Open(), Refusal::None);
  EXPECT_EQ(platform.PhysRead8(0x1FFC), 0x11u);
  // Little-endian: the byte at the lower address, 0x11, becomes the low half of 0x2211.
  EXPECT_EQ(platform.PhysRead16(0x1FFC), 0x2211u);
  EXPECT_EQ(platform.PhysRead32(0x1FFC), 0x44332211u);
  // Across a page boundary.
  EXPECT_EQ(platform.PhysRead64(0x1FFC), 0x8877665544332211ull);
  uint8_t block[6] = {};
  // Starts at the third byte, 0x33, and its six bytes end at 0x2003 with 0x88, so a block may
  // cross pages too.
  platform.PhysReadBlock(0x1FFE, block, sizeof block);
  EXPECT_EQ(block[0], 0x33);
  EXPECT_EQ(block[5], 0x88);
  EXPECT_TRUE(platform.MemoryRefusals().empty());
  // Past the image, as a page the kernel keeps.
  EXPECT_EQ(platform.PhysRead32(0xFED40000), 0xFFFFFFFFu);
  // Only the last read is listed. None of the reads inside the image added an entry.
  ASSERT_EQ(platform.MemoryRefusals().size(), 1u);
  EXPECT_EQ(platform.MemoryRefusals()[0].Base, 0xFED40000u);
}

// A block read that starts in memory and runs into a served copy takes each
// byte from where it lies: /dev/mem up to the copy, the copy's bytes after.
TEST(LinuxRun, ABlockReadRunsFromMemoryIntoAServedCopy) {
  FakeRoot root;
  root.LayOutMachine();
  const std::vector<uint8_t> entry = test::Entry64(0x40, 0x6000, 3, 2);
  root.Write("sys/firmware/efi/systab", "SMBIOS3=0x5000\nACPI20=0xfed80000\n");
  root.WriteBytes("sys/firmware/dmi/tables/smbios_entry_point", entry);
  root.WriteBytes("sys/firmware/dmi/tables/DMI", std::vector<uint8_t>(0x40, 0x5A));
  // What /dev/mem holds around and under the copy: not the copy's bytes.
  root.WriteAt("dev/mem", 0x4FF8, std::vector<uint8_t>(0x30, 0xAB));
  FakePinner pinner;
  LinuxPlatform platform(SetupFor(root, pinner));
  ASSERT_EQ(platform.Open(), Refusal::None) << platform.RefusalText();
  std::vector<uint8_t> block(8 + entry.size() + 8, 0);
  platform.PhysReadBlock(0x4FF8, block.data(), block.size());
  std::vector<uint8_t> expected(8, 0xAB);
  expected.insert(expected.end(), entry.begin(), entry.end());
  expected.insert(expected.end(), 8, 0xAB);  // past the copy, memory again
  EXPECT_EQ(block, expected);
}

// An MADT: local APIC structures for IDs below 0x100, x2APIC ones above,
// each enabled or not.
std::vector<uint8_t> Madt(const std::vector<std::pair<uint32_t, bool>>& processors) {
  std::vector<uint8_t> t(44, 0);
  const char head[] = "APIC";
  std::copy(head, head + 4, t.begin());
  t[8] = 3;
  for (const auto& [id, enabled] : processors) {
    if (id < 0x100) {
      t.insert(t.end(), {0, 8, static_cast<uint8_t>(id), static_cast<uint8_t>(id),
                         static_cast<uint8_t>(enabled ? 1 : 0), 0, 0, 0});
    } else {
      t.insert(t.end(), {9, 16, 0, 0, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                         static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24),
                         static_cast<uint8_t>(enabled ? 1 : 0), 0, 0, 0, 0, 0, 0, 0});
    }
  }
  t[4] = static_cast<uint8_t>(t.size());
  uint8_t sum = 0;
  for (uint8_t b : t) sum = static_cast<uint8_t>(sum + b);
  t[9] = static_cast<uint8_t>(0x100 - sum);
  return t;
}

// Online CPUs 0 and 2 (APIC IDs 0 and 4); the MADT may list more.
TEST(LinuxRun, OfflineProcessorsAreNamedFromTheMadt) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, bool>> madt;
    const char* line;  // null: none
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {"all online", {{0, true}, {4, true}, {5, false}}, nullptr, {}},
      {"one offline (echo 0 > online)",
       {{0, true}, {4, true}, {6, true}},
       "Not available: 1 processor offline (APIC ID 0x6); it was not read.",
       {6}},
      // maxcpus=2 on a machine of five, one of them an x2APIC.
      {"several, an x2APIC among them",
       {{0, true}, {2, true}, {4, true}, {5, false}, {0x120, true}},
       "Not available: 2 processors offline (APIC IDs 0x2, 0x120); they were not read.",
       {2, 0x120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRoot root;
    root.LayOutMachine();
    root.WriteBytes("sys/firmware/acpi/tables/APIC", Madt(c.madt));
    FakePinner pinner;
    KeepJson report;
    LiveRun run = RunLive(root, pinner, {"-c:P"}, &report);
    ASSERT_EQ(run.refusal, Refusal::None) << run.refusalText;
    const std::string& t = run.transcript;
    EXPECT_EQ(Has(t, "processor offline") || Has(t, "processors offline"), c.line != nullptr) << t;
    nlohmann::json listed =
        nlohmann::json::parse(report.text)["sections"]["processors"]["unavailable"];
    nlohmann::json offline;
    for (const auto& fact : listed) {
      if (fact["id"] == "offline-processors") offline = fact;
    }
    if (c.line == nullptr) {
      EXPECT_TRUE(offline.is_null()) << listed;
      continue;
    }
    EXPECT_TRUE(Has(t, std::string("[[YELLOW]]") + c.line + "\n")) << t;
    ASSERT_FALSE(offline.is_null()) << listed;
    EXPECT_EQ(offline["text"], c.line);
    EXPECT_EQ(offline["count"], c.ids.size());
    EXPECT_EQ(offline["apic_ids"].get<std::vector<uint32_t>>(), c.ids);
    // Still two processors run their routine; the replay says the same.
    EXPECT_TRUE(Has(t, "CPU 01 -- RLP")) << t;
    EXPECT_FALSE(Has(t, "CPU 02")) << t;
    sim::SimPlatform replay(sim::LoadProfileText(run.capture, "capture.yaml", ""));
    replay.Run(Argv({"-c:P"}), test::kTestStamp);
    EXPECT_EQ(replay.MissingFact(), "");
    EXPECT_EQ(test::Transcript(replay), run.transcript);
  }
}

// ---- the TPM device ----

// A TPM 2.0 stand-in on a pseudo-terminal at device (under root): answers
// TPM2_Startup with success and every other command with TPM_RC_HANDLE
// (or, short, with the first responseSize bytes of that answer), and keeps
// the commands it saw.
class ScriptedTpm {
 public:
  explicit ScriptedTpm(FakeRoot& root, const char* device = "dev/tpmrm0",
                       const char* versionMajor = "2\n", size_t responseSize = 10)
      : responseSize_(responseSize) {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    char name[256] = {};
    ttyname_r(slave, name, sizeof name);
    close(slave);
    std::filesystem::create_directories(root.Path() / "dev");
    std::filesystem::create_symlink(name, root.Path() / device);
    std::filesystem::create_directories(root.Path() / "sys/class/tpm/tpm0");
    if (versionMajor != nullptr) root.Write("sys/class/tpm/tpm0/tpm_version_major", versionMajor);
    worker_ = std::thread([this] { Serve(); });
  }
  ~ScriptedTpm() {
    stop_ = true;
    worker_.join();
    close(master_);
  }
  std::vector<std::vector<uint8_t>> commands;

 private:
  void Serve() {
    std::vector<uint8_t> pending;
    while (!stop_) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 20) != 1) continue;
      uint8_t buffer[4096];
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) continue;
      pending.insert(pending.end(), buffer, buffer + got);
      while (pending.size() >= 10) {
        uint32_t size = pending[2] << 24 | pending[3] << 16 | pending[4] << 8 | pending[5];
        if (size < 10 || pending.size() < size) break;
        std::vector<uint8_t> command(pending.begin(), pending.begin() + size);
        pending.erase(pending.begin(), pending.begin() + size);
        commands.push_back(command);
        uint32_t code = command[6] << 24 | command[7] << 16 | command[8] << 8 | command[9];
        uint8_t rc = code == 0x144 ? 0x00 : 0x8B;  // TPM_CC_Startup; else TPM_RC_HANDLE
        uint8_t response[10] = {0x80, 0x01, 0, 0, 0, 10, 0, 0, static_cast<uint8_t>(rc ? 0x01 : 0),
                                rc};
        const size_t sent = std::min(responseSize_, sizeof response);
        if (write(master_, response, sent) != static_cast<ssize_t>(sent)) return;
      }
    }
  }
  size_t responseSize_;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

TEST(LinuxRun, Tpm2CommandsGoThroughTheDevice) {
  FakeRoot root;
  root.LayOutMachine();
  FakePinner pinner;
  LiveRun run;
  std::vector<std::vector<uint8_t>> commands;
  {
    ScriptedTpm tpm(root);
    run = RunLive(root, pinner, {"-c:T"});
    commands = tpm.commands;
  }
  ASSERT_EQ(run.refusal, Refusal::None) << run.refusalText;
  // The stand-in's answer came back through the device.
  EXPECT_TRUE(Has(run.transcript, "Collecting TPM...TPM2_NV_Read: Return Code  - 0x18b"))
      << run.transcript;
  ASSERT_FALSE(commands.empty());
  // TPM2_Startup(CLEAR) first, as on firmware.
  EXPECT_EQ(commands[0], (std::vector<uint8_t>{0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x44, 0, 0}));
  // Startup alone would not show that later commands take the same way.
  EXPECT_GT(commands.size(), 1u);
  EXPECT_TRUE(Has(run.capture, "firmware-protocol: tcg2")) << run.capture;
}

// Opens devices as open(2) does, except that the one named busy (a path
// ending in it) is held by another program.
std::function<int(const std::string&, int)> BusyDevice(const std::string& busy) {
  return [busy](const std::string& path, int flags) {
    if (path.size() >= busy.size() &&
        path.compare(path.size() - busy.size(), busy.size(), busy) == 0) {
      errno = EBUSY;
      return -1;
    }
    return open(path.c_str(), flags);
  };
}

TEST(LinuxRun, TpmDeviceFamilyAndAvailability) {
  const std::string inUse =
      "[[YELLOW]]Not available: TPM device /dev/tpm0 (in use by another program); the TPM was "
      "neither read nor checked.\n";
  const std::string heldTis =
      "[[YELLOW]]Not available: TPM TIS registers (held by the TPM driver); ACCESS, VID, DID and "
      "RID were not read.\n";
  struct Case {
    const char* name;
    const char* device;        // where the stand-in answers; null: none
    const char* versionMajor;  // tpm_version_major; null: an older kernel without it
    const char* busy;          // the device another program holds; null: none
    const char* collecting;    // what the TPM collection says
    bool tpm2Path;             // the commands went through the TPM 2.0 path
    bool inUseLine;
  };
  const Case cases[] = {
      {"TPM 2.0 through the resource manager", "dev/tpmrm0", "2\n", nullptr,
       "Collecting TPM...TPM2_NV_Read: Return Code  - 0x18b", true, false},
      {"TPM 2.0 without a resource manager", "dev/tpm0", "2\n", nullptr,
       "Collecting TPM...TPM2_NV_Read: Return Code  - 0x18b", true, false},
      {"TPM 2.0 on a kernel without tpm_version_major", "dev/tpm0", nullptr, nullptr,
       "Collecting TPM...TPM2_NV_Read: Return Code  - 0x18b", true, false},
      {"TPM 2.0 held by a daemon, no resource manager", nullptr, "2\n", "/dev/tpm0",
       "Collecting TPM...Done.\n", false, true},
      {"TPM 1.2 held by a daemon", nullptr, "1\n", "/dev/tpm0", "Collecting TPM...Done.\n", false,
       true},
      {"resource manager busy, raw device free", "dev/tpm0", "2\n", "/dev/tpmrm0",
       "Collecting TPM...TPM2_NV_Read: Return Code  - 0x18b", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRoot root;
    root.LayOutMachine();
    std::filesystem::create_directories(root.Path() / "sys/class/tpm/tpm0");
    if (c.versionMajor != nullptr)
      root.Write("sys/class/tpm/tpm0/tpm_version_major", c.versionMajor);
    FakePinner pinner;
    KeepJson report;
    LiveRun run;
    {
      std::optional<ScriptedTpm> tpm;
      if (c.device != nullptr) tpm.emplace(root, c.device, c.versionMajor);
      run = RunLive(
          root, pinner, {"-c:T"}, &report,
          c.busy != nullptr ? BusyDevice(c.busy) : std::function<int(const std::string&, int)>{});
    }
    ASSERT_EQ(run.refusal, Refusal::None) << run.refusalText;
    const std::string& t = run.transcript;
    EXPECT_TRUE(Has(t, c.collecting)) << t;
    // A TPM is there: never "No TPM present.", and its registers are the driver's.
    EXPECT_FALSE(Has(t, "No TPM present.")) << t;
    EXPECT_TRUE(Has(t, heldTis)) << t;
    EXPECT_EQ(Has(t, inUse), c.inUseLine) << t;
    EXPECT_EQ(Has(run.capture, "firmware-protocol: tcg2"), c.tpm2Path) << run.capture;
    // Never the TPM 1.2 layout for what was not read as a TPM 1.2.
    EXPECT_FALSE(Has(t, "TPM_GetCapability")) << t;
    nlohmann::json tpm = nlohmann::json::parse(report.text)["sections"]["tpm"];
    std::vector<std::string> ids;
    for (const auto& fact : tpm["unavailable"]) ids.push_back(fact["id"]);
    if (c.inUseLine) {
      // The run went on to its verdict; nothing of the TPM passes for read.
      EXPECT_TRUE(Has(t, "TPM device                                  = not available (in use)\n"))
          << t;
      EXPECT_EQ(tpm["collected"], false);
      EXPECT_EQ(tpm["data"], nullptr);
      EXPECT_EQ(ids, (std::vector<std::string>{"tis", "tpm-in-use"}));
      EXPECT_TRUE(Has(run.capture, "  unavailable: [cr4, getsec, tis, tpm-in-use]\n"))
          << run.capture;
      // The replay of its capture says the same.
      sim::SimPlatform replay(sim::LoadProfileText(run.capture, "capture.yaml", ""));
      replay.Run(Argv({"-c:T"}), test::kTestStamp);
      EXPECT_EQ(replay.MissingFact(), "");
      EXPECT_EQ(test::Transcript(replay), run.transcript);
    } else {
      EXPECT_EQ(tpm["data"]["Family"], "2.0");
      EXPECT_EQ(ids, (std::vector<std::string>{"tis"}));
    }
  }
}

TEST(LinuxRun, ATpmReplyShorterThanItsHeaderIsADeviceError) {
  FakeRoot root;
  root.LayOutMachine();
  FakePinner pinner;
  ScriptedTpm tpm(root, "dev/tpmrm0", "2\n", 6);
  LinuxPlatform platform(SetupFor(root, pinner));
  ASSERT_EQ(platform.Open(), Refusal::None) << platform.RefusalText();
  ASSERT_TRUE(platform.Tcg2Locate());
  const uint8_t startup[] = {0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x44, 0, 0};
  uint8_t response[64];
  std::memset(response, 0xEE, sizeof response);
  EXPECT_EQ(platform.Tcg2SubmitCommand(startup, sizeof startup, response, sizeof response),
            kEfiDeviceError);
  EXPECT_EQ(response[0], 0xEE) << "nothing of the short reply is handed on";
}

// ---- SMBIOS from the kernel's copies ----

// Past the memory image's end, so that a read the copies do not answer is
// refused and shows.
constexpr uint64_t kEntry64At = 0x100000000ull;
// It lies 0x2000 past the entry point, so one span of 0x3000 from the entry point takes in both
// when the tests look for refused reads.
constexpr uint64_t kTable64At = 0x100002000ull;
// A 32-bit entry point holds a 32-bit table address, so this pair stays below 4 GiB.
constexpr uint64_t kEntry32At = 0xFF100000;
constexpr uint64_t kTable32At = 0xFF000000;
const std::vector<uint8_t> kSmbiosUuid = {0x2C, 0x5D, 0x1E, 0x6A, 0xB4, 0x93, 0x2F, 0x4C,
                                          0x8E, 0x71, 0x0D, 0x3A, 0x5B, 0x9C, 0x4F, 0x10};

// Longer than an entry point may be (255 bytes), type 1 past that: an OEM
// structure with a long string comes first.
std::vector<uint8_t> SmbiosTable() {
  std::vector<uint8_t> table = test::Structure(0, {1, 2, 0, 0xF0}, {"Firmware", "1.00"});
  std::vector<uint8_t> oem = test::Structure(0x80, {1}, {std::string(300, 'o')});
  table.insert(table.end(), oem.begin(), oem.end());
  std::vector<uint8_t> system = test::Structure(
      1, test::SystemArea(kSmbiosUuid), {"Lab", "Board B-2", "2.1", "SN-77", "SKU", "Fam"});
  table.insert(table.end(), system.begin(), system.end());
  std::vector<uint8_t> end = test::Structure(127, {}, {});
  table.insert(table.end(), end.begin(), end.end());
  return table;
}

bool Touches(const std::vector<live::RefusedRange>& refused, uint64_t first, uint64_t length) {
  for (const live::RefusedRange& r : refused) {
    // Both ranges are half open, so two that merely meet do not count: one ending at 0x2000 does
    // not touch one that starts there.
    if (r.Base < first + length && first < r.Base + r.Length) return true;
  }
  return false;
}

TEST(LinuxSmbios, ServedFromTheKernelsCopiesAtTheirAddresses) {
  const std::vector<uint8_t> table = SmbiosTable();
  const std::vector<uint8_t> entry64 = test::Entry64(table.size(), kTable64At, 3, 2);
  const std::vector<uint8_t> entry32 = test::Entry32(table.size(), kTable32At, 2, 8);
  const std::string both = "SMBIOS3=0x100000000\nSMBIOS=0xff100000\nACPI20=0xfed80000\n";
  const std::string only32 = "ACPI20=0xfed80000\nSMBIOS=0xff100000\n";
  struct Case {
    const char* name;
    std::string systab;
    std::vector<uint8_t> entry;      // empty: no entry point file
    std::vector<uint8_t> dmi;        // empty: no DMI file
    const char* entryPoint;          // EntryPoint in the report, or null
    uint64_t servedAt;               // where the table's bytes must come from
    uint64_t biosAreaAt = 0;         // nonzero: the entry point there in memory too
  };
  std::vector<uint8_t> truncated(table.begin(), table.begin() + 0x30);  // inside type 1's strings
  const Case cases[] = {
      {"both entry points", both, entry64, table, "64-bit", kTable64At},
      {"only the 32-bit one", only32, entry32, table, "32-bit", kTable32At},
      {"systab line, no sysfs files", both, {}, {}, nullptr, 0},
      {"entry point file, no DMI file", both, entry64, {}, nullptr, 0},
      {"entry point of the other kind", "SMBIOS3=0x100000000\n", entry32, table, nullptr, 0},
      {"no systab line for the file's kind", only32, entry64, table, nullptr, 0},
      {"truncated DMI file", both, entry64, truncated, "64-bit", kTable64At},
      // The ACPI overlay starts at the RSDP: an entry point inside it is not served.
      {"inside the ACPI overlay", "SMBIOS3=0xfed80040\nACPI20=0xfed80000\n", entry64, table,
       nullptr, 0},
      {"table address 0", both, test::Entry64(table.size(), 0, 3, 2), table, nullptr, 0},
      // A legacy boot has no systab: the entry point is found in the BIOS
      // area, its kind from its own anchor.
      {"legacy boot, 32-bit", "", entry32, table, "32-bit", kTable32At, 0xF5A30},
      {"legacy boot, 64-bit", "", entry64, table, "64-bit", kTable64At, 0xFFFE0},
      {"legacy boot, not in the BIOS area", "", entry32, table, nullptr, 0},
      {"legacy boot, off a paragraph", "", entry32, table, nullptr, 0, 0xF5A38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRoot root;
    root.LayOutMachine();
    if (c.systab.empty()) {
      root.Remove("sys/firmware/efi/systab");
    } else {
      root.Write("sys/firmware/efi/systab", c.systab);
    }
    if (c.biosAreaAt != 0) root.WriteAt("dev/mem", c.biosAreaAt, c.entry);
    if (!c.entry.empty()) root.WriteBytes("sys/firmware/dmi/tables/smbios_entry_point", c.entry);
    if (!c.dmi.empty()) root.WriteBytes("sys/firmware/dmi/tables/DMI", c.dmi);
    FakePinner pinner;
    KeepJson report;
    LiveRun run = RunLive(root, pinner, {"-c:A"}, &report);
    ASSERT_EQ(run.refusal, Refusal::None) << run.refusalText;
    nlohmann::json machine = nlohmann::json::parse(report.text)["machine"];
    ASSERT_EQ(machine["collected"], true);
    const nlohmann::json& data = machine["data"];
    if (c.entryPoint == nullptr) {
      // Never an address or a byte the kernel did not give: no SMBIOS.
      EXPECT_EQ(data["EntryPoint"], nullptr);
      EXPECT_EQ(data["SerialNumber"], nullptr);
      EXPECT_FALSE(Touches(run.refused, kEntry64At, 0x3000));
      EXPECT_FALSE(Touches(run.refused, kTable32At, 0x101000));
      continue;
    }
    EXPECT_EQ(data["EntryPoint"], c.entryPoint);
    if (c.dmi.size() == table.size()) {
      EXPECT_EQ(data["SystemFound"], true);
      EXPECT_EQ(data["Manufacturer"], "Lab");
      EXPECT_EQ(data["ProductName"], "Board B-2");
      EXPECT_EQ(data["Version"], "2.1");
      EXPECT_EQ(data["SerialNumber"], "SN-77");
      EXPECT_EQ(data["Uuid"], "6A1E5D2C-93B4-4C2F-8E71-0D3A5B9C4F10");
      EXPECT_FALSE(Touches(run.refused, c.servedAt, table.size()));
    } else {
      // Past the file's end the table is not the kernel's: what /dev/mem
      // gives there (here a refusal, read as all ones), nothing made up.
      EXPECT_EQ(data["SystemFound"], false);
      EXPECT_EQ(data["SerialNumber"], nullptr);
      EXPECT_TRUE(Touches(run.refused, c.servedAt + c.dmi.size(), 1));
    }
    EXPECT_FALSE(Touches(run.refused, kEntry64At, 0x18));
  }
}

TEST(LinuxSmbios, ALiveCaptureReplaysToTheSameMachine) {
  const std::vector<uint8_t> table = SmbiosTable();
  FakeRoot root;
  root.LayOutMachine();
  root.Write("sys/firmware/efi/systab", "SMBIOS3=0x100000000\nACPI20=0xfed80000\n");
  root.WriteBytes("sys/firmware/dmi/tables/smbios_entry_point",
                  test::Entry64(table.size(), kTable64At, 3, 2));
  root.WriteBytes("sys/firmware/dmi/tables/DMI", table);
  FakePinner pinner;
  KeepJson live;
  LiveRun run = RunLive(root, pinner, {"-c:A"}, &live);
  ASSERT_EQ(run.refusal, Refusal::None) << run.refusalText;
  sim::SimPlatform replay(sim::LoadProfileText(run.capture, "capture.yaml", ""));
  KeepJson replayed;
  replay.Run(Argv({"-c:A"}), test::kTestStamp, &replayed);
  EXPECT_EQ(replay.MissingFact(), "");
  nlohmann::json a = nlohmann::json::parse(live.text);
  nlohmann::json b = nlohmann::json::parse(replayed.text);
  // Makes sure that the comparison below is between two filled sections and not between two that
  // are empty.
  EXPECT_EQ(a["machine"]["data"]["SerialNumber"], "SN-77");
  EXPECT_EQ(b["machine"], a["machine"]);
  EXPECT_EQ(test::Transcript(replay), run.transcript);
}

TEST(MemoryOverlay, RegionsApartAndReadsInsideThem) {
  live::MemoryOverlay overlay;
  EXPECT_TRUE(overlay.Add({{0x1000, {1, 2, 3, 4}}, {0x2000, {9}}}));
  // Overlapping an added region, each other, empty or wrapping: none added.
  EXPECT_FALSE(overlay.Add({{0x3000, {5}}, {0x1003, {6, 7}}}));
  EXPECT_FALSE(overlay.Add({{0x3000, {5, 5}}, {0x3001, {6}}}));
  EXPECT_FALSE(overlay.Add({{0x3000, {}}}));
  EXPECT_FALSE(overlay.Add({{UINT64_MAX, {1, 2}}}));
  // The address 0x3000 was free and valid in the first two failed calls. It is still not covered,
  // so Add takes a whole list or none of it.
  EXPECT_FALSE(overlay.Covers(0x3000, 1));
  // The end of this region is one past the largest 64-bit number and so wraps to zero. The range
  // check must allow this and still refuse the two-byte region above.
  EXPECT_TRUE(overlay.Add({{UINT64_MAX, {0xEE}}}));  // the very last byte
  EXPECT_TRUE(overlay.Add({{0x1004, {5}}}));          // adjacent is apart

  EXPECT_TRUE(overlay.Covers(0x1000, 4));
  EXPECT_FALSE(overlay.Covers(0x1002, 4));  // runs into the adjacent region
  EXPECT_FALSE(overlay.Covers(0xFFF, 2));
  EXPECT_EQ(overlay.At(0x1002), 3);
  EXPECT_EQ(overlay.At(UINT64_MAX), 0xEE);
  uint8_t out[8] = {};
  // Asked for eight bytes, it gives those at 0x1001 to 0x1003. It does not go on into the region
  // that starts at 0x1004.
  EXPECT_EQ(overlay.CopyFrom(0x1001, out, 8), 3u);  // to the region's end only
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[2], 4);
  EXPECT_EQ(overlay.CopyFrom(0x1800, out, 8), 0u);
  // The free run is cut by the next region, 0x2000 minus 0x1800. A shorter request is answered in
  // full, and an address inside a region gives zero.
  EXPECT_EQ(overlay.FreeFrom(0x1800, 0x10000), 0x800u);  // up to the next region
  EXPECT_EQ(overlay.FreeFrom(0x1800, 0x10), 0x10u);
  EXPECT_EQ(overlay.FreeFrom(0x1000, 0x10), 0u);
  EXPECT_EQ(overlay.FreeFrom(0x2001, 0x10), 0x10u);
}

// ---- the kernel's text files ----

TEST(LinuxFiles, CpuLists) {
  struct Case {
    const char* text;
    std::optional<std::vector<uint32_t>> cpus;
  };
  // A malformed list gives no value at all, not the part that could be read. The range 0-99999 is
  // well formed but is refused as well, so a damaged file cannot make a huge list.
  const Case cases[] = {
      {"0\n", std::vector<uint32_t>{0}},
      {"0-3\n", std::vector<uint32_t>{0, 1, 2, 3}},
      {"0,2-3,7", std::vector<uint32_t>{0, 2, 3, 7}},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"3-1", std::nullopt},
      {"0,,1", std::nullopt},
      {"a-b", std::nullopt},
      {"0-99999", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(live::ParseCpuList(c.text), c.cpus) << c.text;
}

TEST(LinuxFiles, CpuInfoSystabAndLockdown) {
  auto info = live::ParseCpuInfo(
      "processor\t: 0\nmicrocode\t: 0xf0\napicid\t\t: 6\n\nprocessor\t: 5\nmicrocode\t: 0x1\n");
  EXPECT_EQ(info[0]["microcode"], "0xf0");
  EXPECT_EQ(info[0]["apicid"], "6");
  EXPECT_EQ(info[5]["microcode"], "0x1");
  // Entries are keyed by the processor number in the text, so 0 and 5 leave a gap. count is used
  // because indexing a map would add the entry.
  EXPECT_EQ(info.count(1), 0u);
  EXPECT_EQ(live::SystabEntry("ACPI=0x10\nACPI20=0x7fb7e014\n", "ACPI20"), 0x7fb7e014u);
  // The name must match up to the equals sign: ACPI is the beginning of ACPI20 but is not found
  // there.
  EXPECT_EQ(live::SystabEntry("ACPI20=0x7fb7e014\n", "ACPI"), std::nullopt);
  EXPECT_EQ(live::ActiveLockdown("none [integrity] confidentiality\n"), "integrity");
  EXPECT_EQ(live::ActiveLockdown("\n"), "");
}

TEST(LinuxFiles, BinaryReadsStopAtTheLimit) {
  FakeRoot root;
  root.WriteBytes("f", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const std::string path = (root.Path() / "f").string();
  EXPECT_EQ(live::ReadBinaryFile(path, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(live::ReadBinaryFile(path, 100)->size(), 10u);
  // A limit of zero on a file that exists gives an empty result. Only a file that cannot be read
  // gives none.
  EXPECT_EQ(live::ReadBinaryFile(path, 0)->size(), 0u);
  EXPECT_EQ(live::ReadBinaryFile((root.Path() / "none").string(), 4), std::nullopt);
  // Longer than one step of the reader.
  root.Resize("big", 0x25000);
  // The limit is one byte past 0x20000, so the last step of the reader has to be cut to a single
  // byte.
  EXPECT_EQ(live::ReadBinaryFile((root.Path() / "big").string(), 0x20001)->size(), 0x20001u);
}

TEST(AcpiOverlay, RootTablesListEveryTableAtItsPlace) {
  std::vector<live::AcpiTableFile> tables = {{"APIC", std::vector<uint8_t>(44, 0)},
                                             {"DMAR", std::vector<uint8_t>(48, 0)}};
  tables[0].Bytes[0] = 'A';
  tables[1].Bytes[0] = 'D';
  live::AcpiOverlay overlay(0x7FB7E000, tables);
  ASSERT_TRUE(overlay.Active());
  // The top byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  auto u32 = [&](uint64_t a) {
    return uint32_t(overlay.At(a)) | overlay.At(a + 1) << 8 | overlay.At(a + 2) << 16 |
           uint32_t(overlay.At(a + 3)) << 24;
  };
  uint8_t sum = 0;
  // The first 20 bytes of the RSDP must add up to zero modulo 256. They end with the four-byte
  // RSDT address at offset 16.
  for (uint64_t i = 0; i < 20; ++i) sum = uint8_t(sum + overlay.At(0x7FB7E000 + i));
  EXPECT_EQ(sum, 0) << "RSDP checksum";
  EXPECT_EQ(overlay.At(0x7FB7E000 + 15), 0) << "revision 0: the RSDT alone";
  uint64_t rsdt = u32(0x7FB7E000 + 16);
  // The RSDT is a 36-byte header followed by one four-byte address for each table, so two tables
  // give 44.
  EXPECT_EQ(u32(rsdt + 4), 36u + 8u);
  EXPECT_EQ(u32(rsdt + 36), overlay.AddressOf("APIC"));
  EXPECT_EQ(u32(rsdt + 40), overlay.AddressOf("DMAR"));
  EXPECT_EQ(overlay.At(overlay.AddressOf("DMAR")), 'D');
  // Nothing to list, or no room below 4 GiB for 32-bit entries: no overlay.
  EXPECT_FALSE(live::AcpiOverlay(0x1000, {}).Active());
  // Only 64 bytes are left below 4 GiB, while the two tables alone need 44 plus 48.
  EXPECT_FALSE(live::AcpiOverlay(0xFFFFFFC0, tables).Active());
}

}  // namespace
}  // namespace q64
