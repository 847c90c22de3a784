// Figures of the ACM digests: VerifyAcms on a 320 KiB module file (both
// digests, the module-hash message copy, the tests), side by side with
// `openssl dgst -sha256` over the same message bytes in the same run.
//
// openssl is given the message file many times in one invocation, and a
// one-file invocation is subtracted, so its figure is hashing throughput
// without the process start. The target is at least 80 % of it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acm/Acm.h"
#include "report/Results.h"
#include "platforms/profile/AcmBuilder.h"
#include "platforms/profile/Profile.h"
#include "platforms/sim/SimPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kModuleBytes = 320 * 1024;
constexpr size_t kMessageSkip = 0x440;  // 0x80..0x4BF is not hashed

std::vector<uint8_t> BenchModule() {
  q64::sim::AcmSpec spec;
  spec.AcmType = 1;
  spec.Chipsets.push_back({0, 0xB002, 0x1E51, 0x1});
  spec.Processors.push_back({0x506E0, 0xFFFF0, 0, 0});
  spec.CodeSize = 0;
  size_t head = q64::sim::BuildAcm(spec).size();
  spec.CodeSize = static_cast<uint32_t>(kModuleBytes - head);
  std::vector<uint8_t> module = q64::sim::BuildAcm(spec);
  // A body that is not all one byte value.
  for (size_t i = head; i < module.size(); ++i)
    module[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return module;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds one shell command takes, and its standard output.
double TimeCommand(const std::string& command, std::string* output) {
  auto start = Clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::string text;
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  int status = pclose(pipe);
  double seconds = Seconds(Clock::now() - start);
  if (output != nullptr) *output = text;
  return status == 0 ? seconds : -1;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char digit[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(digit, sizeof digit, "%02x", bytes[i]);
    out += digit;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
  std::vector<uint8_t> module = BenchModule();

  q64::sim::Profile profile = q64::sim::LoadReferenceProfile();
  q64::sim::ShellFile file;
  file.Name = u"fs0:\\bench.bin";
  file.Data = module;
  profile.Files.push_back(file);
  q64::sim::SimPlatform platform(std::move(profile));

  q64::AcmList list{};
  q64::CheckResults results{};
  if (q64::LoadAcmFile(platform, list, u"fs0:\\bench.bin", results) != 0) {
    std::fprintf(stderr, "module did not load\n");
    return 2;
  }
  q64::AcmPlatformFacts facts{};
  facts.IlpSignature = 0x506E3;

  Clock::duration spent{};
  std::string moduleHash;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    uint32_t status = q64::VerifyAcms(platform, list, facts, results);
    spent += Clock::now() - start;
    if (status != 0) {
      std::fprintf(stderr, "VerifyAcms status %u\n", status);
      return 2;
    }
    moduleHash = Hex(list.ModuleHash[0], q64::kAcmDigestBytes);
    platform.FreeBuffer(list.PublicKeyHash[0]);
    platform.FreeBuffer(list.ModuleHash[0]);
    list.PublicKeyHash[0] = list.ModuleHash[0] = nullptr;
    list.AcmErrorsMask[0] = 0;
  }
  q64::FlashBiosAcmList flash{};
  q64::ReleaseAcms(platform, list, flash);

  // The same message bytes for openssl.
  std::vector<uint8_t> message(module.begin(), module.begin() + 0x80);
  message.insert(message.end(), module.begin() + 0x80 + kMessageSkip, module.end());
  char path[] = "/tmp/q64-bench-acm-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 2;
  }
  close(fd);
  std::string one = std::string("openssl dgst -sha256 -r ") + path;
  std::string many = "openssl dgst -sha256 -r";
  for (int r = 0; r < rounds; ++r) many += std::string(" ") + path;
  std::string opensslOutput;
  double tOne = TimeCommand(one, &opensslOutput);
  double tMany = TimeCommand(many, nullptr);
  unlink(path);
  if (tOne < 0 || tMany < 0) {
    std::fprintf(stderr, "openssl dgst failed\n");
    return 2;
  }
  std::string opensslHash = opensslOutput.substr(0, 64);

  const double mib = static_cast<double>(message.size()) / (1024.0 * 1024.0);
  double ours = mib * rounds / Seconds(spent);
  double theirs = mib * (rounds - 1) / (tMany - tOne);
  std::printf("module               %zu bytes (module-hash message %zu bytes)\n", module.size(),
              message.size());
  std::printf("rounds               %d\n", rounds);
  std::printf("VerifyAcms           %.1f us a module, %.0f MiB/s of message\n",
              Seconds(spent) * 1e6 / rounds, ours);
  std::printf("openssl dgst -sha256 %.1f us a file after start-up (%.1f ms start), %.0f MiB/s\n",
              (tMany - tOne) * 1e6 / (rounds - 1), tOne * 1e3, theirs);
  std::printf("throughput ratio     %.0f %% (target at least 80 %%)\n", 100.0 * ours / theirs);
  std::printf("module hash          %s\n", moduleHash.c_str());
  std::printf("openssl              %s (%s)\n", opensslHash.c_str(),
              opensslHash == moduleHash ? "same" : "DIFFERENT");
  return opensslHash == moduleHash ? 0 : 1;
}
