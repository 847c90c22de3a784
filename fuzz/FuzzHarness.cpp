/*
 * Runs the whole program on a simulated platform and turns whatever the run left behind into an
 * abort, which a fuzzer records as a crash. RunAndCheck is the center: it hands the platform a
 * report sink, lets the program finish, and then inspects the sink and the platform's own
 * counters. The remaining helpers build and take apart the byte inputs and seed files that targets
 * feed in.
 */
#include "fuzz/FuzzHarness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/RunReport.h"
#include "platforms/profile/Transcript.h"

namespace q64::fuzz {
namespace {

const BuildStamp kStamp{"Jan  1 2026", "00:00:00"};

// Lists the platform's faults whichever check failed, then prints the end of the console
// transcript and aborts.
[[noreturn]] void Finding(const sim::SimPlatform& platform, const std::string& what) {
  std::fprintf(stderr, "==== finding: %s\n", what.c_str());
  for (const std::string& fault : platform.Faults()) std::fprintf(stderr, "  %s\n", fault.c_str());
  std::string transcript = sim::RenderTranscript(platform.ConsoleEvents());
  // Keeps the last 4000 characters: a transcript of 10000 loses its first 6000 and gains a leading
  // "...".
  if (transcript.size() > 4000) transcript = "..." + transcript.substr(transcript.size() - 4000);
  std::fprintf(stderr, "---- transcript (end)\n%s\n", transcript.c_str());
  std::abort();
}

// Every run also builds the JSON report, which walks the same untrusted
// copies (DMAR, ACMs) as the checks. A report that ends anywhere but in its
// closing brace and line end was built from calls out of order.
class ReportCheck final : public RunReportSink {
 public:
  bool WantsJson() override { return true; }
  void RunEnded(const RunFacts&, const CheckResults&, const uint8_t* json, uint64_t size) override {
    // The size test has to come first, because size - 2 would wrap for a shorter report. "}" alone
    // is broken, "}\n" passes, and a null json is not counted as broken.
    broken = json != nullptr && (size < 2 || json[size - 2] != '}' || json[size - 1] != '\n');
  }
  bool broken = false;
};

}  // namespace

sim::Profile LoadBase(const char* yaml) {
  try {
    return sim::LoadProfileText(yaml, "<fuzz base>", ".");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fuzz base profile does not load: %s\n", error.what());
    std::abort();
  }
}

// The reference points into profile.Memory, so it must not be used after regions are added or
// removed.
sim::MemoryRegion& RegionNamed(sim::Profile& profile, const std::string& name) {
  for (sim::MemoryRegion& region : profile.Memory) {
    if (region.Name == name) return region;
  }
  std::fprintf(stderr, "fuzz base profile has no memory region %s\n", name.c_str());
  std::abort();
}

void RunAndCheck(sim::SimPlatform& platform, const std::vector<std::u16string>& args) {
  std::vector<std::u16string> argv{u"QUORLIN64.efi"};
  argv.insert(argv.end(), args.begin(), args.end());
  ReportCheck report;
  platform.Run(argv, kStamp, &report);
  // Finding does not return, so the first check that fails names the finding.
  if (report.broken) Finding(platform, "a JSON report that does not end in its closing brace");
  if (!platform.Faults().empty()) Finding(platform, "simulated platform fault");
  if (platform.UncoveredReads() != 0) Finding(platform, "read of memory no region covers");
  if (platform.OutstandingAllocations() != 0) {
    Finding(platform, std::to_string(platform.OutstandingAllocations()) +
                          " pool allocations outstanding at the end of the run");
  }
}

void RunAndCheck(sim::SimPlatform& platform, const std::vector<std::string>& args) {
  std::vector<std::u16string> wide;
  for (const std::string& arg : args) wide.push_back(sim::Ucs2FromUtf8(arg));
  RunAndCheck(platform, wide);
}

// Width may be at most 8. Storing 0x1234 with width 2 writes 34 12, and a gap before offset is
// filled with zeros.
void PutLe(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, unsigned width) {
  if (bytes.size() < offset + width) bytes.resize(offset + width);
  for (unsigned i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bytes past the end count as zero: reading width 2 from the single byte 34 gives 0x34.
uint64_t GetLe(const std::vector<uint8_t>& bytes, size_t offset, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width && offset + i < bytes.size(); ++i) {
    value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

// Input that ends inside a value leaves the upper bytes zero, so Take(2) with only 05 left gives
// 5.
uint64_t InputReader::Take(unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    if (at_ < size_) value |= static_cast<uint64_t>(data_[at_++]) << (8 * i);
  }
  return value;
}

// Unlike Take, this does not pad: the result is shorter than count when the input runs out.
std::vector<uint8_t> InputReader::TakeBytes(size_t count) {
  if (count > Left()) count = Left();
  std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + count);
  at_ += count;
  return bytes;
}

std::vector<uint8_t> InputReader::Rest() { return TakeBytes(Left()); }

const char* SeedFolder() { return std::getenv("Q64_FUZZ_WRITE_SEEDS"); }

void WriteSeed(const char* folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = std::string(folder) + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A stream that could not be opened stays failed through the write, so this test catches a
  // missing folder too.
  if (!out) {
    std::fprintf(stderr, "cannot write seed %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace q64::fuzz
