/*
 * Replays a recorded profile on a simulated platform and hands back the JSON that the run gives
 * its sink. Loading, the run and the sink can each leave no report; the caller then gets false and
 * a reason, and its JSON string stays untouched.
 */
#include "host/offline/CaptureReplay.h"

#include "app/RunReport.h"
#include "platforms/profile/Profile.h"
#include "platforms/sim/SimPlatform.h"

namespace q64::host::offline {
namespace {

class JsonSink final : public RunReportSink {
 public:
  bool WantsJson() override { return true; }
  void RunEnded(const RunFacts&, const CheckResults&, const uint8_t* json, uint64_t size) override {
    ended = true;
    if (json != nullptr) text.assign(reinterpret_cast<const char*>(json), size);
  }
  bool ended = false;
  std::string text;
};

}  // namespace

bool ReplayCapture(const std::string& path, std::string* json, std::string* error) {
  sim::Profile profile;
  try {
    profile = sim::LoadProfileFile(path);
  } catch (const sim::ProfileError& e) {
    *error = e.what();
    return false;
  }
  // A capture of format 3 keeps the command line it was made with; an older
  // one is replayed with none.
  std::vector<std::u16string> argv{u"QUORLIN64"};
  if (profile.CaptureArguments) {
    argv.insert(argv.end(), profile.CaptureArguments->begin(), profile.CaptureArguments->end());
  }
  // The profile is moved away here, so its recorded arguments have to be copied into argv before
  // this line.
  sim::SimPlatform platform(std::move(profile));
  JsonSink sink;
  platform.Run(argv, CurrentBuildStamp(), &sink);
  if (!platform.MissingFact().empty()) {
    *error = path + ": the capture lacks a fact the run needs: " + platform.MissingFact();
    return false;
  }
  // A null json pointer in RunEnded leaves the text empty, so a run that ended without a report
  // fails here too.
  if (!sink.ended || sink.text.empty()) {
    *error = path + ": the run ended before its report";
    return false;
  }
  *json = std::move(sink.text);
  return true;
}

}  // namespace q64::host::offline
