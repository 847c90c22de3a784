// A capture of a run, replayed on the host program, gives the same report;
// a replay that needs a fact the capture lacks names it and stops; a
// damaged capture is refused with its file and line before any run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/Driver.h"
#include "host/HostMain.h"
#include "platforms/profile/Profile.h"
#include "platforms/profile/Transcript.h"
#include "platforms/record/CaptureWriter.h"
#include "platforms/record/Recorder.h"
#include "platforms/record/SaveOption.h"
#include "platforms/sim/SimPlatform.h"
#include "support/CaptureSeal.h"
#include "support/SimulatedFaults.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

namespace fs = std::filesystem;

// Recorder memory outside the simulated platform that counts its blocks, so RunOn can tell whether
// the recorder and the capture text gave back what they took.
class HeapMemory final : public record::CaptureMemory {
 public:
  void* Allocate(uint64_t size) override {
    ++outstanding;
    // An empty request still asks for one byte, because calloc(1, 0) may return null, which looks
    // like a failed allocation. The memory comes back zeroed.
    return std::calloc(1, size == 0 ? 1 : size);
  }
  void Free(void* buffer) override {
    --outstanding;
    std::free(buffer);
  }
  // Allocations minus frees. It is signed, so a surplus of frees shows as a negative number
  // instead of wrapping.
  int64_t outstanding = 0;
};

// What one run left behind, copied out of the platform and the recorder so that it outlives both
// and two runs can be compared.
struct Outcome {
  std::string transcript;  // with the ending
  std::string capture;     // when recorded
  // Stays true for a run without a recorder; only a recorded run sets it from the recorder.
  bool complete = true;
  std::string missing;     // the fact a replay lacked
  std::vector<std::string> faults;
  size_t outstanding = 0;
};

// Written after the transcript, so comparing two transcripts also compares how the runs ended and
// with which status. A run that returned 0 and one that exited with 0 therefore differ.
std::string Ending(const sim::RunResult& result) {
  switch (result.ending) {
    case sim::RunResult::Ending::Returned:
      return "[[return " + std::to_string(result.status) + "]]\n";
    case sim::RunResult::Ending::Exited:
      return "[[exit " + std::to_string(result.status) + "]]\n";
    case sim::RunResult::Ending::NotStarted:
      return "[[not started]]\n";
  }
  return "";
}

// Puts the program name in slot 0, so the callers' lists hold only the real arguments.
std::vector<std::u16string> Argv(const std::vector<std::string>& args) {
  std::vector<std::u16string> argv{u"QUORLIN64.efi"};
  for (const std::string& arg : args) argv.push_back(sim::Ucs2FromUtf8(arg));
  return argv;
}

// Runs the program on the profile, through a recorder when record is set.
// poolRecorder records into the platform's own pool, as the firmware
// program does.
Outcome RunOn(sim::Profile profile, const std::vector<std::string>& args, bool record,
          bool poolRecorder = false) {
  // The platform takes the profile over. A test that needs two runs on the same facts has to load
  // the profile twice.
  sim::SimPlatform platform(std::move(profile));
  Outcome run;
  std::vector<std::u16string> argv = Argv(args);
  if (!record) {
    sim::RunResult result = platform.Run(argv, test::kTestStamp);
    run.transcript = test::Transcript(platform) + Ending(result);
  } else {
    // Declared outside the inner block so that it outlives the recorder and the text buffer that
    // allocate from it.
    HeapMemory heap;
    record::PlatformMemory pool(platform);
    // The casts are needed because the two branches are different classes and the conditional
    // operator finds no common type for them by itself.
    record::CaptureMemory& memory = poolRecorder ? static_cast<record::CaptureMemory&>(pool)
                                                 : static_cast<record::CaptureMemory&>(heap);
    {
      // The recorder stands between the program and the platform: DriverMain gets the recorder,
      // which passes on to the real platform. The surrounding block destroys the recorder and the
      // text before the allocation counts below are read.
      record::Recorder recorder(platform, memory);
      std::vector<const char16_t*> pointers;
      for (const std::u16string& arg : argv) pointers.push_back(arg.c_str());
      // The array ends with a null pointer that argv.size() does not count, as a C argument vector
      // does.
      pointers.push_back(nullptr);
      // DriverMain is called here by hand, since Run in the other branch takes only the arguments
      // and the stamp and so has no place for a recorder.
      sim::RunResult result = platform.RunGuarded(
          [&] { return DriverMain(recorder, argv.size(), pointers.data(), test::kTestStamp); });
      // Finish comes before the capture is written, and the text is then built in the same memory
      // as the recorder's data, so its blocks count too.
      recorder.Finish();
      record::PoolArray<uint8_t> text(memory);
      EXPECT_TRUE(record::WriteCapture(recorder, text));
      // Copied into a std::string here because the text buffer is released at the end of this
      // block.
      run.capture.assign(reinterpret_cast<const char*>(text.Data()), text.Size());
      run.complete = recorder.Complete();
      run.transcript = test::Transcript(platform) + Ending(result);
    }
    // Says something only when the recorder used this heap; with poolRecorder the count was never
    // touched, and the platform's own count below does the job.
    EXPECT_EQ(heap.outstanding, 0);
  }
  // Read on both paths. For a recorded run into the pool, the outstanding count also covers blocks
  // the recorder failed to release, since it is already destroyed by now.
  run.missing = platform.MissingFact();
  run.faults = platform.Faults();
  run.outstanding = platform.OutstandingAllocations();
  return run;
}

// Loads the capture as an ordinary profile text and runs without a recorder. A capture that the
// loader refuses throws ProfileError out of here, before any platform exists.
Outcome Replay(const std::string& capture, const std::vector<std::string>& args) {
  return RunOn(sim::LoadProfileText(capture, "capture.yaml", ""), args, false);
}

// A folder's own profile.yaml wins, then the example named in its 'example' file, and a folder
// with neither runs on the reference profile.
sim::Profile ScenarioProfile(const fs::path& folder) {
  if (fs::exists(folder / "profile.yaml")) {
    return sim::LoadProfileFile((folder / "profile.yaml").string());
  }
  if (fs::exists(folder / "example")) {
    std::ifstream name(folder / "example");
    std::string file;
    // Extraction stops at white space, so a line end after the name does not become part of the
    // path.
    name >> file;
    return sim::LoadProfileFile((fs::path(Q64_SOURCE_DIR) / "examples" / file).string());
  }
  return sim::LoadReferenceProfile();
}

// One argument per line, so an argument may contain spaces. Without an 'args' file the first
// getline fails and the list is empty.
std::vector<std::string> ScenarioArgs(const fs::path& folder) {
  std::vector<std::string> args;
  std::ifstream lines(folder / "args");
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  return args;
}

// ---- round trips: every whole-run scenario, and every example with -c:A ----

struct RoundTrip {
  std::string name;
  fs::path profile;  // a scenario folder, or an example profile
  bool example;
  // GoogleTest finds this by name lookup when it prints a parameter; without it a failure would
  // show the struct as raw bytes.
  friend void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }
};

// Runs while the test suite is being registered, so a new scenario or example becomes a case
// without a change here.
std::vector<RoundTrip> RoundTrips() {
  std::vector<RoundTrip> cases;
  for (const auto& entry : fs::directory_iterator(Q64_SCENARIO_DIR)) {
    // Only folders with an expected.txt count as whole-run scenarios; others are passed over.
    if (entry.is_directory() && fs::exists(entry.path() / "expected.txt")) {
      cases.push_back({"scenario_" + entry.path().filename().string(), entry.path(), false});
    }
  }
  for (const auto& entry : fs::directory_iterator(fs::path(Q64_SOURCE_DIR) / "examples")) {
    if (entry.path().extension() == ".yaml") {
      cases.push_back({"example_" + entry.path().stem().string(), entry.path(), true});
    }
  }
  // Directory iteration has no defined order, so sorting keeps the order of the cases the same on
  // every machine.
  std::sort(cases.begin(), cases.end(),
            [](const RoundTrip& a, const RoundTrip& b) { return a.name < b.name; });
  for (RoundTrip& c : cases) {
    for (char& ch : c.name) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name:
      // 'example_acm-file' becomes 'example_acm_file'. Names must also be unique, so two files
      // that differ only in punctuation would clash.
      if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
  }
  return cases;
}

class CaptureRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Makes three runs: without a recorder, with one, and on the capture. The first is the yardstick
// for the other two, so a recorder that disturbs the run is told apart from a capture that misses
// something.
TEST_P(CaptureRoundTrip, ReplayPrintsTheSameReport) {
  const RoundTrip& c = GetParam();
  sim::Profile profile = c.example ? sim::LoadProfileFile(c.profile.string())
                                   : ScenarioProfile(c.profile);
  // With neither shell protocol in the profile there is no run to capture, so the case is skipped
  // instead of comparing two runs that never started.
  if (!profile.ShellParameters && !profile.ShellInterface) GTEST_SKIP() << "the image never starts";
  std::vector<std::string> args =
      c.example ? std::vector<std::string>{"-c:A"} : ScenarioArgs(c.profile);
  // The acm-file example reads its module from the shell.
  if (c.example && c.profile.stem() == "acm-file") args = {"-c:A", "-a", "fs0:\\sinit.bin"};

  // A second load, because RunOn takes its profile over and the first copy is kept for the
  // recorded run.
  sim::Profile again = c.example ? sim::LoadProfileFile(c.profile.string())
                                 : ScenarioProfile(c.profile);
  Outcome original = RunOn(std::move(again), args, false);
  Outcome recorded = RunOn(std::move(profile), args, true);
  // The recorder changes nothing the program sees.
  EXPECT_EQ(recorded.transcript, original.transcript);
  EXPECT_TRUE(recorded.complete);

  Outcome replay = Replay(recorded.capture, args);
  EXPECT_EQ(replay.missing, "");
  EXPECT_EQ(replay.transcript, original.transcript);
  // The message is evaluated only when the check fails, and then the list has a first element to
  // show.
  EXPECT_TRUE(replay.faults.empty()) << replay.faults[0];
  EXPECT_EQ(replay.outstanding, 0u);
}

INSTANTIATE_TEST_SUITE_P(All, CaptureRoundTrip, ::testing::ValuesIn(RoundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                           return info.param.name;
                         });

// ---- one -c:A capture serves every narrower command line ----

TEST(CaptureReplay, AllSectionsCaptureServesNarrowerCommandLines) {
  // Recorded once and replayed for each line below, while the yardstick is a fresh run on the
  // reference profile with the same arguments. Lines such as '-c:Z' and '-h' are included so that
  // other paths through the program find their facts too.
  Outcome full = RunOn(sim::LoadReferenceProfile(), {"-c:A"}, true);
  const std::vector<std::vector<std::string>> lines = {
      {},         {"-c:P"},    {"-c:A", "-v:1"}, {"-c:C"},   {"-c:R"},   {"-c:H"},
      {"-c:T"},   {"-c:I"},    {"-c:M"},         {"-c:PT"},  {"-d"},     {"-p", "-c:A"},
      {"-c", "T"}, {"-h"},     {"-c:Z"},
  };
  for (const std::vector<std::string>& args : lines) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    Outcome original = RunOn(sim::LoadReferenceProfile(), args, false);
    Outcome replay = Replay(full.capture, args);
    EXPECT_EQ(replay.missing, "") << shown;
    EXPECT_EQ(replay.transcript, original.transcript) << shown;
  }
}

// ---- the firmware program records into pool memory, never from another processor ----

TEST(CaptureReplay, PoolRecorderAllocatesOnlyOnTheBootProcessorAndReleasesAll) {
  Outcome recorded = RunOn(sim::LoadReferenceProfile(), {"-c:A"}, true, true);
  // The recorder's blocks come from the platform's pool here, so an allocation the platform
  // objects to shows up as a fault and a lost block in the outstanding count.
  EXPECT_TRUE(recorded.faults.empty()) << recorded.faults[0];
  EXPECT_EQ(recorded.outstanding, 0u);
  Outcome replay = Replay(recorded.capture, {"-c:A"});
  Outcome original = RunOn(sim::LoadReferenceProfile(), {"-c:A"}, false);
  EXPECT_EQ(replay.transcript, original.transcript);
}

TEST(CaptureReplay, ReferenceCaptureIsSmall) {
  Outcome full = RunOn(sim::LoadReferenceProfile(), {"-c:A"}, true);
  // 2u << 20 is 2 MiB, 2097152 bytes.
  EXPECT_LT(full.capture.size(), 2u << 20);
}

// ---- a fact the capture lacks ----

struct Missing {
  const char* what;
  std::vector<std::string> args;
  // An empty pattern leaves the capture as it is; the arguments alone then ask for something it
  // does not hold.
  const char* pattern;      // removed from the capture (regex, first match)
  const char* replacement;
  // Compared as a prefix, so 'physical memory: ' matches whatever size and address the run reads
  // first.
  const char* fact;         // what the replay names
};

TEST(CaptureReplay, MissingFactIsNamedAndStopsTheRun) {
  // Each edit takes one fact away and leaves valid YAML. Moving the base from 0xFED30000 to
  // 0xFED30008 keeps the bytes but shifts them, so the first eight addresses are no longer given.
  const Missing cases[] = {
      {"a file the captured run never opened", {"-c:A", "-a", "fs0:\\other.bin"}, "", "",
       "the file 'fs0:\\other.bin'"},
      {"an MSR", {"-c:A"}, ", 0x2E7: 0x1", "", "MSR 0x2E7 of processor 0"},
      {"CPUID leaf 7", {"-c:A"}, "      cpuid-7: [^\n]*\n", "", "CPUID leaf 0x7 sub-leaf 0x0 of processor 0"},
      {"a PCI register", {"-c:A"}, "\\{0x6C: 0x000000C9\\}", "{}",
       "PCI register 0x6C of bus 0 device 22 function 0"},
      {"memory", {"-c:A"}, "  - base: 0xFED30000\n", "  - base: 0xFED30008\n",
       "physical memory: "},
      {"a TPM response", {"-c:A"}, "    - path: tcg2\n      command: '80 01[^\n]*\n[^\n]*\n", "",
       "the TPM response to the command 80 01 00 00 00 0C 00 00 01 44... through TCG2"},
  };
  std::string capture = RunOn(sim::LoadReferenceProfile(), {"-c:A"}, true).capture;
  for (const Missing& c : cases) {
    std::string edited = capture;
    if (c.pattern[0] != 0) {
      std::regex pattern(c.pattern);
      // A pattern that no longer matches must fail here; otherwise the replay would run on an
      // unedited capture and the case would test nothing.
      ASSERT_TRUE(std::regex_search(edited, pattern)) << c.what;
      edited = std::regex_replace(edited, pattern, c.replacement,
                                  std::regex_constants::format_first_only);
    }
    // Sealing again gives the edited text a matching end record. Without it the loader would
    // refuse the text as damaged and the missing fact would never be reached.
    Outcome replay = Replay(test::SealCapture(edited), c.args);
    // rfind with position 0 looks only at the start of the string, so this is a starts-with test.
    EXPECT_EQ(replay.missing.rfind(c.fact, 0), 0u) << c.what << ": " << replay.missing;
  }
}

TEST(CaptureReplay, FlashBytesTheCaptureLacksAreNotErasedFlash) {
  std::string capture = RunOn(sim::LoadReferenceProfile(), {"-c:A"}, true).capture;
  // Drop the largest flash module, the BIOS ACM the run copied whole.
  size_t start = capture.find("flash:\n  modules:\n");
  // The modules lie between 'flash:' and the line that starts with 'capture:'; matches beyond that
  // point belong to no flash module.
  size_t end = capture.find("\ncapture:");
  ASSERT_NE(start, std::string::npos);
  size_t largest = 0, largestLength = 0;
  // A block runs from its address line to the next one. For the last module find gives a position
  // past the end or npos, so the block stops at end + 1, just after its own line end, and the loop
  // finishes.
  for (size_t at = capture.find("    - address: ", start); at < end;) {
    size_t next = capture.find("    - address: ", at + 1);
    size_t stop = next < end ? next : end + 1;
    if (stop - at > largestLength) {
      largest = at;
      largestLength = stop - at;
    }
    at = next;
  }
  // '    - address: ' is 15 characters long, so the number starts there. stoull with base 16 takes
  // the 0x prefix and stops at the line end.
  uint64_t first = std::stoull(capture.substr(largest + 15), nullptr, 16);
  size_t following = capture.find("    - address: ", largest + 1);
  // Upper limit for the address the replay may name: the start of the next module, or 4 GiB when
  // the largest is the last. Both numbers must be taken before the erase, which shifts the text.
  uint64_t next = following < end ? std::stoull(capture.substr(following + 15), nullptr, 16)
                                  : 0x100000000ull;
  capture.erase(largest, largestLength);
  Outcome replay = Replay(test::SealCapture(capture), {"-c:A"});
  // The first read the run makes of the module's bytes stops it.
  size_t at = replay.missing.find(" bytes at 0x");
  ASSERT_EQ(replay.missing.rfind("physical memory: ", 0), 0u) << replay.missing;
  ASSERT_NE(at, std::string::npos) << replay.missing;
  // The searched text ' bytes at 0x' has its '0x' at offset 10, so parsing starts at the prefix.
  uint64_t address = std::stoull(replay.missing.substr(at + 10), nullptr, 16);
  EXPECT_GE(address, first) << replay.missing;
  EXPECT_LT(address, next) << replay.missing;
}

// Each access outside a run, on a small capture: what it lacks, if anything.
TEST(CaptureReplay, CaptureAnswersOnlyWhatItGives) {
  // A hand-made capture with little in it. '..' marks a byte that was not read: the part at 0x2000
  // gives 0x2000 and 0x2002 but not 0x2001.
  const std::string capture = test::SealCapture(
      "format: 1\n"
      "memory:\n  - base: 0x1000\n    hex: '11 22 33 44'\n  - base: 0x2000\n    hex: '11 .. 33'\n"
      "flash:\n  modules:\n    - address: 0xFFFF0000\n      hex: '01 02'\n"
      "pci:\n  - {bus: 0, device: 0, function: 0, registers: {0x00: 0x12345678}}\n"
      "processors:\n  list:\n    - {apic-id: 0, cpuid-1: {eax: 0x506E3}, msrs: {0x3A: 0x5}}\n"
      "capture:\n  config-tables:\n    - guid: 8868E871-E4F1-11D3-BC22-0080C73C8881\n"
      "      present: false\n");
  struct Access {
    const char* what;
    std::function<void(sim::SimPlatform&)> run;
    const char* missing;
  };
  // Reads outside the capture are faults on purpose here.
  test::ExpectSimulatedFaults();
  uint8_t out[8];
  uint64_t address;
  // An access must be covered whole. Four bytes at 0x1002 reach 0x1005 while the data ends at
  // 0x1003, and the message names the full access, not the first absent byte. A table recorded
  // with 'present: false' is a known answer, so looking it up lacks nothing; a GUID that is not
  // listed does.
  const Access cases[] = {
      {"memory given", [&](sim::SimPlatform& p) { p.PhysRead32(0x1000); }, ""},
      {"memory past it", [&](sim::SimPlatform& p) { p.PhysRead32(0x1002); },
       "physical memory: 4 bytes at 0x1002"},
      {"a byte beside a hole", [&](sim::SimPlatform& p) { p.PhysRead8(0x2002); }, ""},
      {"the hole between two parts", [&](sim::SimPlatform& p) { p.PhysRead8(0x2001); },
       "physical memory: 1 bytes at 0x2001"},
      {"low memory is not zero in a capture", [&](sim::SimPlatform& p) { p.PhysRead8(0x40E); },
       "physical memory: 1 bytes at 0x40E"},
      {"flash given", [&](sim::SimPlatform& p) { p.PhysReadBlock(0xFFFF0000, out, 2); }, ""},
      {"flash block past it", [&](sim::SimPlatform& p) { p.PhysReadBlock(0xFFFF0000, out, 4); },
       "physical memory: 4 bytes at 0xFFFF0000"},
      {"flash byte nobody read", [&](sim::SimPlatform& p) { p.PhysRead8(0xFFFF1000); },
       "physical memory: 1 bytes at 0xFFFF1000"},
      {"PCI register given", [&](sim::SimPlatform& p) { p.PciConfigRead32(0, 0, 0, 0); }, ""},
      {"PCI register not given", [&](sim::SimPlatform& p) { p.PciConfigRead32(0, 0, 0, 8); },
       "PCI register 0x8 of bus 0 device 0 function 0"},
      {"PCI function not given", [&](sim::SimPlatform& p) { p.PciConfigRead32(0, 31, 0, 0); },
       "PCI register 0x0 of bus 0 device 31 function 0"},
      {"MSR given", [&](sim::SimPlatform& p) { p.MsrRead(0x3A); }, ""},
      {"architectural MSR not given", [&](sim::SimPlatform& p) { p.MsrRead(0x1B); },
       "MSR 0x1B of processor 0"},
      {"CPUID leaf given", [&](sim::SimPlatform& p) { p.CpuidQuery(1, 0); }, ""},
      {"CPUID leaf 7 not given", [&](sim::SimPlatform& p) { p.CpuidQuery(7, 0); },
       "CPUID leaf 0x7 sub-leaf 0x0 of processor 0"},
      {"configuration table known absent",
       [&](sim::SimPlatform& p) { p.ConfigTableFind(kAcpi20TableGuid, &address); }, ""},
      {"configuration table never looked up",
       [&](sim::SimPlatform& p) {
         p.ConfigTableFind(Guid{0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},
                           &address);
       },
       "the configuration table entry EB9D2D30-2D88-11D3-9A16-0090273FC14D"},
  };
  for (const Access& c : cases) {
    // A new platform for each access, so a fact missed by one case cannot show up in the next.
    std::unique_ptr<sim::SimPlatform> platform = test::MakePlatform(capture);
    c.run(*platform);
    EXPECT_EQ(platform->MissingFact(), c.missing) << c.what;
  }
}

// An emulator's APIC page may read the same ID on every processor; a
// capture keeps that, a hand-written profile may not say it.
TEST(CaptureReplay, OnlyACaptureMayRepeatAnApicId) {
  const std::string processors =
      "format: 1\nprocessors:\n  list:\n    - {apic-id: 0}\n    - {apic-id: 0}\n";
  // The same two processors are loaded both ways; only the seal and the capture section differ, so
  // they alone decide whether the repeated ID is accepted.
  EXPECT_THROW(test::MakePlatform(processors), sim::ProfileError);
  EXPECT_NO_THROW(test::MakePlatform(test::SealCapture(processors + "capture: {}\n")));
}

TEST(CaptureReplay, HostNamesTheMissingFactOnOneLineAndExitsTwo) {
  std::string capture = RunOn(sim::LoadReferenceProfile(), {"-c:A"}, true).capture;
  fs::path file = fs::path(::testing::TempDir()) / "q64-missing-fact.yaml";
  // Binary mode keeps the bytes as they are. A translated line end would change what the end
  // record counts and digests.
  std::ofstream(file, std::ios::binary) << capture;
  std::ostringstream out, err;
  host::HostIo io{out, err, false, false};
  int status = host::HostMain(
      {"quorlin64", "--platform", file.string(), "-a", "fs0:\\other.bin"}, io);
  // Status 2 is also what a damaged capture gives; the exact text below tells the two apart.
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err.str(), "quorlin64: " + file.string() +
                           ": the capture lacks a fact the run needs: the file "
                           "'fs0:\\other.bin'\n");
}

// ---- a damaged capture: file and line, and no run ----

TEST(CaptureReplay, TruncatedOrEditedCaptureIsRefusedWithFileAndLine) {
  // One sound capture is damaged in different ways. Each damaged text must end in status 2, an
  // empty report and a single error line with the file and a line number.
  std::string capture = RunOn(sim::LoadReferenceProfile(), {"-c:A"}, true).capture;
  struct Damage {
    const char* what;
    std::string text;
  };
  size_t tpm = capture.find("      response: '");
  ASSERT_NE(tpm, std::string::npos);
  std::string oddDigits = capture;
  // The key with its opening quote takes 17 characters, so position 18 lies between the first two
  // digits and the first byte gets three.
  oddDigits.insert(tpm + 18, "0");
  std::string badDigit = capture;
  // 'hex: ' and the quote take 6 characters, so this overwrites the first digit of the first hex
  // text.
  badDigit[capture.find("hex: '") + 6] = 'G';
  std::string unknownKey = capture;
  unknownKey.insert(capture.find("capture:\n") + 9, "  strict: yes\n");
  // Cut before the end record so that the new lines join the capture section; SealCapture then
  // adds a fresh end record after them.
  std::string badGuid = capture.substr(0, capture.rfind("# end of capture"));
  badGuid += "  config-tables:\n    - guid: 8868E871\n      address: 0x1\n";
  std::string flipped = capture;
  // Flips the lowest bit of one character, for example '4' to '5'. The length stays the same, so
  // the count in the end record still holds and only the digest can tell.
  flipped[capture.find("hex: '") + 6] ^= 1;
  // Edits sealed again reach the parser; cuts and unsealed edits do not.
  const Damage cases[] = {
      {"cut in a hex line", capture.substr(0, capture.size() / 2)},
      {"cut in a quoted response", capture.substr(0, tpm + 30)},
      {"cut in the end record", capture.substr(0, capture.size() - 10)},
      {"a digit changed, not sealed again", flipped},
      {"an odd hex digit", test::SealCapture(oddDigits)},
      {"a letter that is no hex digit", test::SealCapture(badDigit)},
      {"an unknown key", test::SealCapture(unknownKey)},
      {"a malformed GUID", test::SealCapture(badGuid)},
  };
  for (const Damage& d : cases) {
    fs::path file = fs::path(::testing::TempDir()) / "q64-damaged.yaml";
    // The cases share one file name, so the old content is cut off first; a shorter text would
    // otherwise keep the tail of a longer one.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << d.text;
    std::ostringstream out, err;
    host::HostIo io{out, err, false, false};
    int status = host::HostMain({"quorlin64", "--platform", file.string(), "-c:A"}, io);
    EXPECT_EQ(status, 2) << d.what;
    EXPECT_EQ(out.str(), "") << d.what;  // no run started
    // Dots in the path are escaped to match only themselves. The line number may not start with 0,
    // and the message may hold no line break, so exactly one line is accepted.
    std::regex line("^quorlin64: " + std::regex_replace(file.string(), std::regex("[.]"), "\\.") +
                    ":[1-9][0-9]*: [^\n]+\n$");
    EXPECT_TRUE(std::regex_match(err.str(), line)) << d.what << ": " << err.str();
  }
}

// An end record that counts other bytes than the file holds is refused
// even when its digest is that of the bytes.
TEST(CaptureReplay, EndRecordWithAWrongCountIsRefused) {
  std::string capture = RunOn(sim::LoadReferenceProfile(), {"-c:C"}, true).capture;
  // Splits the capture into the bytes before the end record, the count, and the digest part
  // through to the end, so that the count alone can be replaced.
  const std::string body = capture.substr(0, capture.rfind(record::kCaptureEndRecord));
  const std::string digest = capture.substr(capture.rfind(record::kCaptureEndDigest));
  // Makes sure the split is right and that the test's sealing agrees with the writer, before the
  // parts are put together again.
  ASSERT_EQ(test::SealCapture(body), capture);
  // One too few, one too many and none at all. The body is untouched, so its digest still fits and
  // the count is the only thing wrong.
  for (size_t counted : {body.size() - 1, body.size() + 1, size_t{0}}) {
    std::string text = body + record::kCaptureEndRecord + std::to_string(counted) + digest;
    try {
      sim::LoadProfileText(text, "cap.yaml", "");
      ADD_FAILURE() << "loaded with a count of " << counted;
    } catch (const sim::ProfileError& e) {
      EXPECT_EQ(e.Problem(), "the capture is damaged: its end record counts " + std::to_string(counted) +
                                 " bytes before it, the file holds " + std::to_string(body.size()));
    }
  }
}

// Facts that differ from the profile defaults survive the round trip: a
// TIS revision ID other than the default, and processors whose routines
// start failing after a first one ran.
TEST(CaptureReplay, NonDefaultTisRevisionAndRunErrorAfterRoundTrip) {
  // Read as text, not loaded, because the cases change lines in it before parsing.
  std::ifstream in(fs::path(Q64_SOURCE_DIR) / "examples" / "reference.yaml", std::ios::binary);
  const std::string reference((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Case {
    const char* name;
    std::string from, to;
    std::vector<std::string> args;
    std::string kept;  // a line of the capture that carries the fact
    // Looked for in the original run, so a changed fact that never reaches the report fails
    // instead of comparing two reports that both lack it.
    std::string shown;  // what the run shows of it
  };
  const Case cases[] = {
      {"TIS revision ID", "  rid: 0x01\n", "  rid: 0x4B\n", {"-c:T"}, "\n  rid: 0x4B\n", "0x4B"},
      {"run error after one routine", "      getsec-capabilities: 0x1FD\n",
       "      getsec-capabilities: 0x1FD\n      run-error: 0x8000000000000007\n      run-error-after: 1\n",
       {"-c:P"}, "\n      run-error-after: 0x1\n", "Can not collect RLP information."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = reference;
    // Has to stop the test here: replace with a position of npos would throw.
    ASSERT_NE(text.find(c.from), std::string::npos);
    text.replace(text.find(c.from), c.from.size(), c.to);
    // RunOn takes its profile over, so the edited text is parsed anew for each run.
    auto load = [&] { return sim::LoadProfileText(text, "p.yaml", ""); };
    Outcome original = RunOn(load(), c.args, false);
    EXPECT_NE(original.transcript.find(c.shown), std::string::npos) << original.transcript;
    Outcome recorded = RunOn(load(), c.args, true);
    EXPECT_NE(recorded.capture.find(c.kept), std::string::npos);
    Outcome replay = Replay(recorded.capture, c.args);
    EXPECT_EQ(replay.missing, "");
    EXPECT_EQ(replay.transcript, original.transcript);
    // The capture of the replay keeps the fact again.
    Outcome again = RunOn(sim::LoadProfileText(recorded.capture, "capture.yaml", ""), c.args, true);
    // The comparison is byte for byte: recording a replay has to give the capture it was made
    // from.
    EXPECT_EQ(again.capture, recorded.capture);
  }
}

// A cut anywhere leaves a text that still starts like a capture, or not
// even its first line: either way no profile comes of it.
TEST(CaptureReplay, EveryCutOfACaptureIsRefused) {
  std::string capture = RunOn(sim::LoadReferenceProfile(), {"-c:A"}, true).capture;
  // The whole capture has to load first; otherwise the refusals below could come from something
  // other than the cut.
  ASSERT_NO_THROW(sim::LoadProfileText(capture, "capture.yaml", ""));
  // Spreads at most 150 cuts over the text: 300000 bytes give a step of 2001. Adding 1 keeps the
  // step above zero for a short text, where the loop would otherwise never end.
  const size_t step = capture.size() / 150 + 1;
  for (size_t cut = 0; cut < capture.size(); cut += step) {
    EXPECT_THROW(sim::LoadProfileText(capture.substr(0, cut), "capture.yaml", ""),
                 sim::ProfileError)
        << "cut at " << cut << " of " << capture.size();
  }
  // The last line lost whole, or its line end only.
  size_t endRecord = capture.rfind("# end of capture");
  // The even steps above may miss the end, so the two smallest losses there are tried by hand.
  // Even a missing final line end is refused.
  EXPECT_THROW(sim::LoadProfileText(capture.substr(0, endRecord), "capture.yaml", ""),
               sim::ProfileError);
  EXPECT_THROW(sim::LoadProfileText(capture.substr(0, capture.size() - 1), "capture.yaml", ""),
               sim::ProfileError);
}

// scripts/seal-capture.py seals as the writer does: a capture stripped of
// its first and last lines comes back byte for byte, and a sealed one stays.
TEST(CaptureReplay, SealScriptSealsAsTheWriterDoes) {
  std::string capture = RunOn(sim::LoadReferenceProfile(), {"-c:C"}, true).capture;
  // Points just past the first line end, so the substring below starts with the second line.
  size_t firstLineEnd = capture.find('\n') + 1;
  size_t endRecord = capture.rfind("# end of capture");
  fs::path file = fs::path(::testing::TempDir()) / "q64-seal.yaml";
  // The first text has lost both its seal lines, the second is already sealed. Both must come out
  // as the same bytes, so sealing twice does no harm.
  for (const std::string& text :
       {capture.substr(firstLineEnd, endRecord - firstLineEnd), capture}) {
    // The script is given only this path and its output is thrown away; the result is read back
    // from the same file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    std::string command =
        "python3 " Q64_SOURCE_DIR "/scripts/seal-capture.py " + file.string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3 and the script are needed";
    std::ifstream in(file, std::ios::binary);
    std::string sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sealed, capture);
  }
}

// A hand-written profile is no capture: the section belongs to captures.
TEST(CaptureReplay, CaptureSectionWithoutTheFirstLineIsRefused) {
  try {
    sim::LoadProfileText("format: 1\ncapture: {}\n", "p.yaml", "");
    // Reached only when the load did not throw; without it an accepted text would pass the test
    // unnoticed.
    ADD_FAILURE() << "loaded";
  } catch (const sim::ProfileError& e) {
    EXPECT_STREQ(e.what(),
                 "p.yaml:2: 'capture' belongs to a capture, whose first line is "
                 "'# QUORLIN64 capture'");
  }
}

// ---- the host program's --record ----

TEST(CaptureReplay, HostRecordSavesTheCaptureAndKeepsTheReport) {
  fs::path file = fs::path(::testing::TempDir()) / "q64-record.yaml";
  std::ostringstream out, err, out2, err2;
  host::HostIo io{out, err, false, false};
  ASSERT_EQ(host::HostMain({"quorlin64", "--record", file.string(), "-c:A"}, io), 0);
  uintmax_t size = fs::file_size(file);
  // The notice goes to the error stream and leaves the report on the output stream unchanged. Its
  // byte count has to equal the size of the file on disk.
  EXPECT_EQ(err.str(),
            "quorlin64: capture saved to " + file.string() + " (" + std::to_string(size) + " bytes)\n");
  host::HostIo io2{out2, err2, false, false};
  ASSERT_EQ(host::HostMain({"quorlin64", "--platform", file.string(), "-c:A"}, io2), 0);
  EXPECT_EQ(err2.str(), "");
  // The run that recorded and the run on its capture have to print the same report.
  EXPECT_EQ(out2.str(), out.str());

  std::ostringstream out3, err3;
  host::HostIo io3{out3, err3, false, false};
  // The folder does not exist, so the capture cannot be created. The run has to end with status 2
  // and say why, not drop the capture silently.
  EXPECT_EQ(host::HostMain({"quorlin64", "--record", "/nonexistent-dir/x.yaml"}, io3), 2);
  EXPECT_EQ(err3.str(),
            "quorlin64: /nonexistent-dir/x.yaml: cannot write the capture (cannot create a file "
            "in its folder: No such file or directory)\n");
}

// ---- the firmware program's -s:FILE ----

TEST(SaveOption, TakenOutOfTheArgumentsInEveryForm) {
  struct Case {
    std::vector<std::u16string> args;
    std::vector<std::u16string> kept;
    bool given;
    std::u16string file;
  };
  // The first element is the program's name and is kept even when it looks like the option. '-s:'
  // without a name still counts as given, with an empty file name, so the caller can tell it from
  // no option at all.
  const Case cases[] = {
      {{u"Q", u"-c:A"}, {u"Q", u"-c:A"}, false, u""},
      {{u"Q", u"-c:A", u"-s:fs0:\\c.yaml"}, {u"Q", u"-c:A"}, true, u"fs0:\\c.yaml"},
      {{u"Q", u"-S:a", u"-p"}, {u"Q", u"-p"}, true, u"a"},
      {{u"Q", u"/s:a", u"/S:b"}, {u"Q"}, true, u"b"},  // the last one counts
      {{u"Q", u"-s:"}, {u"Q"}, true, u""},
      // Not the option: no colon, another letter, or the program's name.
      {{u"-s:x", u"-s", u"-sx", u"-a:-s:y"}, {u"-s:x", u"-s", u"-sx", u"-a:-s:y"}, false, u""},
  };
  for (const Case& c : cases) {
    std::vector<const char16_t*> argv;
    for (const std::u16string& a : c.args) argv.push_back(a.c_str());
    // One slot more than the arguments, for the closing null pointer. Filling it with junk shows
    // whether TakeSaveOption writes that pointer itself.
    std::vector<const char16_t*> kept(argv.size() + 1, u"junk");
    record::SaveOption option{};
    uint64_t count = record::TakeSaveOption(argv.size(), argv.data(), kept.data(), option);
    std::vector<std::u16string> got(kept.begin(), kept.begin() + count);
    EXPECT_EQ(got, c.kept) << sim::Utf8FromUcs2(c.args.back());
    // The kept arguments must end with a null pointer right after the last one, also when options
    // were taken out: for 'Q', '/s:a', '/S:b' the count is 1 and slot 1 is null.
    EXPECT_EQ(kept[count], nullptr);
    EXPECT_EQ(option.Given, c.given);
    // The file name is looked at only when the option was given; otherwise the test asks nothing
    // of it.
    if (c.given) {
      EXPECT_EQ(std::u16string(option.FileName), c.file);
    }
  }
}

}  // namespace
}  // namespace q64
