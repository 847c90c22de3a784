// Fleet summary throughput: writes COUNT saved reports (real reports of a
// few profiles, taken from the host program itself) into a temporary folder
// and times `quorlin64 --summarize FOLDER` over them, with one worker per
// processor and with one worker. Prints the median wall time and reports
// per second.
//
//   q64_bench_summary QUORLIN64 SOURCE_DIR [COUNT] [RUNS]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Starts command[0] in a child process and waits for it. The path is used as given, since execv
// does not search PATH. Returns the exit code, 127 when the program could not be started, or -1
// when a signal ended it.
int Run(const std::vector<std::string>& command, bool quiet) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (quiet) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stdio buffers inherited from the
    // parent, which exit would run and flush a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wall time of one run, process start and exit included. A nonzero exit code stops the benchmark,
// so that a run that failed early is not counted as a fast one.
double Seconds(const std::vector<std::string>& command) {
  auto start = std::chrono::steady_clock::now();
  int status = Run(command, true);
  auto end = std::chrono::steady_clock::now();
  if (status != 0) {
    std::fprintf(stderr, "bench_summary: %s exited with %d\n", command[0].c_str(), status);
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

// Takes a copy because sorting reorders it. The list must not be empty; for an even count the
// upper middle value is returned, so four values give the third smallest.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: q64_bench_summary QUORLIN64 SOURCE_DIR [COUNT] [RUNS]\n");
    return 2;
  }
  std::string program = argv[1];
  fs::path source = argv[2];
  int count = argc > 3 ? std::atoi(argv[3]) : 10000;
  int runs = argc > 4 ? std::atoi(argv[4]) : 5;
  // The process ID in the name keeps benchmarks running at the same time out of each other's
  // folders.
  fs::path folder = fs::temp_directory_path() / ("q64-bench-summary-" + std::to_string(getpid()));
  fs::create_directories(folder);

  // Real reports, from platforms with few and many processors, failing and
  // passing, before and after a launch.
  const std::vector<std::vector<std::string>> profiles = {
      {"-c:A"},
      {"--platform", (source / "examples/classic-error.yaml").string()},
      {"--platform", (source / "examples/many-processors.yaml").string()},
      {"--platform", (source / "examples/post-launch.yaml").string()},
      {"--platform", (source / "tests/html/profiles/range-errors.yaml").string()},
  };
  std::vector<std::string> reports;
  for (size_t i = 0; i < profiles.size(); ++i) {
    fs::path out = folder / ("seed-" + std::to_string(i) + ".json.tmp");
    std::vector<std::string> command = {program, "--json", out.string()};
    command.insert(command.end(), profiles[i].begin(), profiles[i].end());
    // The exit code is ignored here; a seed counts as failed when its output file is missing or
    // empty, which the test below catches.
    Run(command, true);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(out);
    if (text.str().empty()) {
      std::fprintf(stderr, "bench_summary: no report from profile %zu\n", i);
      return 1;
    }
    reports.push_back(text.str());
  }
  size_t bytes = 0;
  for (int n = 0; n < count; ++n) {
    // Deals the seeds out in turn: with five seeds, report 7 is a copy of seed 2, and 10000
    // reports hold 2000 copies of each.
    const std::string& text = reports[static_cast<size_t>(n) % reports.size()];
    char name[32];
    std::snprintf(name, sizeof name, "node%05d.json", n);
    // The temporary stream closes at the end of this statement, so the report is handed to the
    // system before any timing starts.
    std::ofstream(folder / name) << text;
    bytes += text.size();
  }

  // hardware_concurrency may return 0 when the count is unknown; one worker is used then.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("%d reports, %.1f MB, in %s\n", count, static_cast<double>(bytes) / 1e6, folder.c_str());
  for (const std::string& jobs : {std::to_string(cores), std::string("1")}) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) times.push_back(Seconds({program, "--summarize", folder.string(), "--jobs", jobs}));
    double median = Median(times);
    // The rate comes from the median time: 10000 reports in 0.5 s print as 20000 per second.
    std::printf("--jobs %-3s median %.3f s over %d runs: %.0f reports per second\n", jobs.c_str(), median, runs,
                count / median);
  }
  // Both worker settings read the same folder, so it can go only after the loop.
  fs::remove_all(folder);
  return 0;
}
