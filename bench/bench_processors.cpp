// Whole runs on simulated platforms of growing processor counts: the time of
// one run, and what each processor adds. Prints figures; it is not a test.
//
//   q64_bench_processors [QUORLIN64] [RUNS]
//
// With QUORLIN64 (the host program) it also times that program end to end
// on the 1024-processor platform, process start and profile loading
// included.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platforms/profile/Profile.h"
#include "platforms/sim/SimPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr q64::BuildStamp kStamp{"Oct  3 2014", "10:04:24"};

// The reference platform with `count` processors of its model; x2APIC IDs
// beyond 0xFF, as servers of that size have.
std::string ProfileText(unsigned count) {
  return "format: 1\nbase: reference\nprocessors:\n  ilp: 0\n  list:\n"
         "    - apic-id: 0\n      copies: " +
         std::to_string(count) +
         "\n      cpuid-1: {eax: 0x506E3, ecx: 0x7FFAFBFF}\n"
         "      cpuid-7: {ebx: 0x029C6FBF}\n      microcode: 0xD6\n"
         "      getsec-capabilities: 0x1FD\n"
         "      msrs: {0x17: 0x0004000000000000, 0x3A: 0xFF07, 0xFE: 0xD0A, 0x2E7: 0x1,\n"
         "             0x13A: 0x0, 0x20: 0x2E92D8D2E9F2AF40, 0x21: 0x4967698E64D4AF47,\n"
         "             0x22: 0x70A81DBD5F785871, 0x23: 0x804894BF660211E7}\n";
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  double loadMs;  // profile parsed and the simulated platform built
  double runMs;   // the program's run on it
};

Figures Measure(unsigned count, const std::vector<std::string>& args, int runs) {
  std::string text = ProfileText(count);
  std::vector<std::u16string> argv{u"QUORLIN64.efi"};
  for (const std::string& a : args) argv.push_back(std::u16string(a.begin(), a.end()));
  std::vector<double> load, run;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    q64::sim::SimPlatform platform(q64::sim::LoadProfileText(text, "bench.yaml", "."));
    auto t1 = Clock::now();
    q64::sim::RunResult result = platform.Run(argv, kStamp);
    auto t2 = Clock::now();
    if (result.ending != q64::sim::RunResult::Ending::Returned || !platform.Faults().empty() ||
        platform.OutstandingAllocations() != 0) {
      std::fprintf(stderr, "run on %u processors did not end cleanly\n", count);
      std::exit(1);
    }
    load.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    run.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  return Figures{Median(load), Median(run)};
}

double HostProgramMs(const std::string& program, const std::string& profile, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    std::fflush(stdout);  // the child must not repeat what is still buffered
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      execl(program.c_str(), program.c_str(), "--platform", profile.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s failed on %s\n", program.c_str(), profile.c_str());
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : "";
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  const unsigned counts[] = {8, 64, 256, 1024, 2048, 4096};

  std::printf("Whole runs on the reference platform with N logical processors (median of %d)\n",
              runs);
  for (const auto& [label, args] :
       {std::pair<const char*, std::vector<std::string>>{"no options", {}},
        {"-c:P (every processor's block printed)", {"-c:P"}}}) {
    std::printf("\n%s\n%8s %12s %12s %16s\n", label, "N", "load ms", "run ms", "run us/processor");
    double previousRun = 0;
    unsigned previousCount = 0;
    for (unsigned count : counts) {
      Figures f = Measure(count, args, runs);
      std::printf("%8u %12.3f %12.3f", count, f.loadMs, f.runMs);
      if (previousCount != 0) {
        std::printf(" %16.3f", (f.runMs - previousRun) * 1000.0 / (count - previousCount));
      }
      std::printf("\n");
      previousRun = f.runMs;
      previousCount = count;
    }
  }
  std::printf(
      "(us/processor: the growth of the run time from the previous N, per processor added)\n");

  if (!program.empty()) {
    std::string path = "/tmp/q64-bench-1024.yaml";
    std::ofstream(path) << ProfileText(1024);
    std::printf(
        "\nHost program %s on 1024 processors, no options, process start included: %.3f ms\n",
        program.c_str(), HostProgramMs(program, path, runs));
    std::remove(path.c_str());
  }
  return 0;
}
