// Runs the host program on the reference platform many times and prints its
// median wall time and peak memory beside those of a trivial C++ program,
// measured in the same run.
//
//   q64_bench_run [--label TEXT] [--ratio-target X] [--memory-target MB]
//                 QUORLIN64 TRIVIAL [RUNS] [-- ARGS...]
//
// The label names the run (default "reference"); the targets default to
// the reference run's, 2 times the start-up and 10 MB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sample {
  double seconds;
  long peakKib;
};

Sample RunOnce(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(2);
  }
  return Sample{std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

Sample Median(const std::vector<std::string>& command, int runs) {
  std::vector<double> times;
  long peak = 0;
  for (int i = 0; i < runs; ++i) {
    Sample s = RunOnce(command);
    times.push_back(s.seconds);
    peak = std::max(peak, s.peakKib);
  }
  std::sort(times.begin(), times.end());
  return Sample{times[times.size() / 2], peak};
}

}  // namespace

int main(int argc, char** argv) {
  std::string label = "reference";
  double ratioTarget = 2.0;
  double memoryTarget = 10.0;
  int first = 1;  // the first argument after the options
  for (; first + 1 < argc && std::string(argv[first]).rfind("--", 0) == 0 &&
         std::string(argv[first]) != "--";
       first += 2) {
    std::string option = argv[first];
    if (option == "--label") {
      label = argv[first + 1];
    } else if (option == "--ratio-target") {
      ratioTarget = std::atof(argv[first + 1]);
    } else if (option == "--memory-target") {
      memoryTarget = std::atof(argv[first + 1]);
    } else {
      break;
    }
  }
  if (argc - first < 2) {
    std::fprintf(stderr,
                 "usage: %s [--label TEXT] [--ratio-target X] [--memory-target MB] QUORLIN64 "
                 "TRIVIAL [RUNS] [-- ARGS...]\n",
                 argv[0]);
    return 2;
  }
  argv += first - 1;
  argc -= first - 1;
  int runs = 51;
  int next = 3;
  if (argc > 3 && std::string(argv[3]) != "--") {
    runs = std::max(1, std::atoi(argv[3]));
    next = 4;
  }
  std::vector<std::string> program{argv[1]};
  if (next < argc && std::string(argv[next]) == "--") {
    for (int i = next + 1; i < argc; ++i) program.push_back(argv[i]);
  }
  std::vector<std::string> trivial{argv[2]};

  // Interleave warm-up so both see the same cache state.
  RunOnce(program);
  RunOnce(trivial);
  Sample base = Median(trivial, runs);
  Sample run = Median(program, runs);

  std::printf("runs per program:          %d\n", runs);
  std::printf("trivial C++ program:       median %.2f ms, peak %.1f MB\n", base.seconds * 1e3,
              base.peakKib / 1024.0);
  std::string name = "quorlin64 (" + label + "):";
  std::printf("%-26s median %.2f ms, peak %.1f MB\n", name.c_str(), run.seconds * 1e3,
              run.peakKib / 1024.0);
  std::printf("ratio to start-up:         %.2f (target <= %.2f): %s\n", run.seconds / base.seconds,
              ratioTarget, run.seconds / base.seconds <= ratioTarget ? "met" : "NOT met");
  std::printf("peak memory target:        < %.0f MB: %s\n", memoryTarget,
              run.peakKib < memoryTarget * 1024 ? "met" : "NOT met");
  return 0;
}
