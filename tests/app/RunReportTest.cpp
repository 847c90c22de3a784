#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/RunReport.h"
#include "platforms/profile/Profile.h"
#include "platforms/profile/Transcript.h"
#include "report/Results.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

class KeepReport final : public RunReportSink {
 public:
  explicit KeepReport(bool wantsJson = true) : wantsJson_(wantsJson) {}
  bool WantsJson() override { return wantsJson_; }
  void RunEnded(const RunFacts& runFacts, const CheckResults&, const uint8_t* json,
                uint64_t size) override {
    ++calls;
    facts = runFacts;
    hadJson = json != nullptr;
    if (json != nullptr) text.assign(reinterpret_cast<const char*>(json), size);
  }
  int calls = 0;
  RunFacts facts{};
  bool hadJson = false;
  std::string text;

 private:
  bool wantsJson_;
};

std::string ReportOf(const std::vector<std::string>& args) {
  sim::SimPlatform platform(sim::LoadReferenceProfile());
  std::vector<std::u16string> argv{u"QUORLIN64.efi"};
  for (const std::string& a : args) argv.push_back(sim::Ucs2FromUtf8(a));
  KeepReport sink;
  platform.Run(argv, test::kTestStamp, &sink);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(platform.OutstandingAllocations(), 0u);
  return sink.text;
}

std::string WithoutArguments(std::string text) {
  size_t start = text.find("\"arguments\": [");
  size_t end = text.find("],\n", start);
  return text.erase(start, end - start);
}

// The heap section of a report, and the report without it.
std::string HeapPart(const std::string& text) {
  size_t start = text.find("\"heap\": {");
  return text.substr(start, text.find("\"tpm\": {", start) - start);
}
std::string WithoutHeap(std::string text) {
  const std::string heap = HeapPart(text);
  return text.erase(text.find(heap), heap.size());
}

TEST(RunReport, TheSameWhateverTheConsoleShows) {
  // Only the arguments differ: every section's data is in every report.
  // (An ACM is collected only when the selection asks for one.) The fields
  // inside the heap tables are the heap section's reads: only a run that
  // shows it has them, and nothing else in the report changes.
  const std::string none = ReportOf({});
  ASSERT_FALSE(none.empty());
  EXPECT_NE(HeapPart(none).find("\"FieldsRead\": false"), std::string::npos);
  EXPECT_EQ(HeapPart(none).find("\"Format\""), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c:T"}, {"-c:CP"}, {"-p", "-c:HV"}}) {
    const std::string report = ReportOf(args);
    const bool heapShown = args.back().find('H') != std::string::npos;
    if (heapShown) {
      EXPECT_EQ(WithoutHeap(WithoutArguments(report)), WithoutHeap(WithoutArguments(none)));
      EXPECT_NE(HeapPart(report).find("\"FieldsRead\": true"), std::string::npos);
      EXPECT_NE(HeapPart(report).find("\"Format\": \"fields\""), std::string::npos);
    } else {
      EXPECT_EQ(WithoutArguments(report), WithoutArguments(none)) << args[0];
    }
    EXPECT_NE(report.find("\"arguments\": [\n    \"" + args[0] + "\""), std::string::npos);
  }
  EXPECT_NE(none.find("\"arguments\": [],"), std::string::npos);
}

// The heap fields from the section's record: a dump kept in part, a dump
// whose copy failed, and the table the section did not reach.
TEST(RunReport, HeapDumpsAsTheSectionKeptThem) {
  auto records = std::make_unique<RunRecords>();
  HeapShown& shown = records->HeapSection;
  shown.SectionRan = true;
  shown.BiosData.Shown = true;
  shown.BiosData.HasVersion = true;
  shown.BiosData.Version = 7;
  shown.BiosData.Dump = {0, 300, true, kHeapDumpKept, {0xAB, 0xCD}};
  shown.OsMleData.Shown = true;
  shown.OsMleData.Dump = {0, 3, false, 0, {}};
  RunFacts facts{};
  facts.Stamp = test::kTestStamp;
  facts.HeapWalked = true;
  std::string text(WriteRunReport(*records, facts, nullptr, 0), '\0');
  ASSERT_EQ(WriteRunReport(*records, facts, reinterpret_cast<uint8_t*>(text.data()), text.size()),
            text.size());
  const std::string bios =
      "            \"Fields\": {\n"
      "              \"Format\": \"dump\",\n"
      "              \"Version\": \"0x7\",\n"
      "              \"Dump\": {\n"
      "                \"Offset\": 0,\n"
      "                \"Length\": 300,\n"
      "                \"Bytes\": \"ABCD" + std::string(2 * (kHeapDumpKept - 2), '0') + "\",\n"
      "                \"Truncated\": true\n"
      "              }\n"
      "            }\n";
  EXPECT_NE(text.find(bios), std::string::npos) << text;
  const std::string osMle =
      "            \"Fields\": {\n"
      "              \"Format\": \"dump\",\n"
      "              \"Version\": null,\n"
      "              \"Dump\": {\n"
      "                \"Offset\": 0,\n"
      "                \"Length\": 3,\n"
      "                \"Bytes\": null,\n"
      "                \"Truncated\": false\n";
  EXPECT_NE(text.find(osMle), std::string::npos) << text;
  EXPECT_NE(text.find("\"Size\": 0,\n            \"Fields\": null\n"), std::string::npos);
  EXPECT_NE(text.find("\"FieldsRead\": true\n"), std::string::npos);
}

TEST(RunReport, NoMemoryForTheReportStillEndsTheRun) {
  const RunRecords records{};
  RunFacts facts{};
  facts.Stamp = test::kTestStamp;
  const uint64_t size = WriteRunReport(records, facts, nullptr, 0);
  ASSERT_GT(size, 0u);

  struct Case {
    uint64_t poolLimit;
    bool json;
  };
  for (const Case& c : {Case{size - 1, false}, Case{size, true}}) {
    auto platform =
        test::MakePlatform("format: 1\npool:\n  limit: " + std::to_string(c.poolLimit) + "\n");
    KeepReport sink;
    DeliverRunReport(*platform, records, facts, sink);
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.hadJson, c.json) << c.poolLimit;
    EXPECT_EQ(platform->OutstandingAllocations(), 0u);
    if (c.json) {
      std::vector<uint8_t> again(size);
      EXPECT_EQ(WriteRunReport(records, facts, again.data(), again.size()), size);
      EXPECT_EQ(sink.text, std::string(again.begin(), again.end()));
    }
  }
}

TEST(RunReport, ASinkThatWantsNoJsonGetsTheVerdictOnly) {
  sim::SimPlatform platform(sim::LoadReferenceProfile());
  KeepReport sink(false);
  const uint64_t before = platform.AllocationCount();
  platform.Run({u"QUORLIN64.efi"}, test::kTestStamp, &sink);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_FALSE(sink.hadJson);
  EXPECT_TRUE(sink.facts.Complete);
  EXPECT_EQ(sink.facts.Verdict, RunVerdict::Success);
  // The same allocations as a run without a sink: nothing is built for it.
  sim::SimPlatform plain(sim::LoadReferenceProfile());
  plain.Run({u"QUORLIN64.efi"}, test::kTestStamp);
  EXPECT_EQ(platform.AllocationCount() - before, plain.AllocationCount());
}

// Every status the console shows is in the report, as often as it shows:
// whichever allocation of a -c:A run fails, and so whichever status follows,
// before a launch and after one (whose heap section dumps its tables).
TEST(RunReport, EveryPrintedStatusIsListed) {
  bool heapDumpFailed = false;
  for (const char* example : {"reference.yaml", "post-launch.yaml"}) {
    for (uint64_t failing = 1; failing <= 60; ++failing) {
      sim::Profile profile =
          sim::LoadProfileFile(std::string(Q64_SOURCE_DIR "/examples/") + example);
      profile.FailAllocations = {failing};
      sim::SimPlatform platform(std::move(profile));
      KeepReport sink;
      platform.Run({u"QUORLIN64.efi", u"-c:A", u"-a"}, test::kTestStamp, &sink);
      if (sink.calls == 0 || !sink.hadJson) continue;  // ended early, or the report's own buffer
      const std::string console = test::Transcript(platform);
      for (uint32_t code = 0; code <= kStatusTpm2Startup; ++code) {
        std::string text = sim::Utf8FromUcs2(StatusMessage(code));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // A status prints in red on a line of its own (the transcript marks
        // a bare line end as <LF>); the report lists it as "code": N,
        const std::string printed = "[[RED]]" + text;
        const std::string listed = "\"code\": " + std::to_string(code) + ",";
        auto count = [](const std::string& in, const std::string& what) {
          size_t n = 0;
          for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) {
            const size_t end = at + what.size();
            if (end == in.size() || in[end] == '\n' || in[end] == '<' || in[end] == ',') ++n;
          }
          return n;
        };
        EXPECT_EQ(count(sink.text, listed), count(console, printed))
            << example << ": status " << code << " with allocation " << failing << " failing";
        const size_t heap = console.find("Heap Structures");
        if (code == kStatusNoMemory && heap != std::string::npos &&
            console.find(printed, heap) != std::string::npos) {
          heapDumpFailed = true;
        }
      }
    }
  }
  // Among them, a heap table dump whose buffer could not be had.
  EXPECT_TRUE(heapDumpFailed);
}

TEST(RunReport, ExitStatusOfEachVerdict) {
  struct Case {
    bool complete;
    RunVerdict verdict;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {true, RunVerdict::Success, 0},   {true, RunVerdict::Failure, 10},
      {true, RunVerdict::Disabled, 11}, {true, RunVerdict::Launched, 12},
      {false, RunVerdict::None, 13},    {false, RunVerdict::Success, 13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerdictExitStatus(c.complete, c.verdict), c.status);
  }
}

}  // namespace
}  // namespace q64
