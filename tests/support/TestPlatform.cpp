#include "support/TestPlatform.h"

#include "platform/sim/Transcript.h"

namespace q64::test {

std::unique_ptr<sim::SimPlatform> MakePlatform(const std::string& yaml) {
  return std::make_unique<sim::SimPlatform>(sim::LoadProfileText(yaml, "<test>", ""));
}

sim::RunResult RunProgram(sim::SimPlatform& platform, const std::vector<std::string>& args) {
  std::vector<std::u16string> argv{u"QUORLIN64.efi"};
  for (const std::string& arg : args) argv.push_back(sim::Ucs2FromUtf8(arg));
  return platform.Run(argv, kTestStamp);
}

std::string Transcript(const sim::SimPlatform& platform) {
  return sim::RenderTranscript(platform.ConsoleEvents());
}

}  // namespace q64::test
