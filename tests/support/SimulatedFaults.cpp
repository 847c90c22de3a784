/*
 * Compares the simulation's fault and pool counters before and after each test and turns
 * differences into failures at the end of the run. Watch stores what it sees in findings, and
 * Verdict reports them at teardown.
 */
#include "support/SimulatedFaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms/sim/SimPlatform.h"

namespace q64::test {
namespace {

bool faultsExpected = false;
std::vector<std::string> findings;

class Watch final : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    // Cleared here so that one test's ExpectSimulatedFaults does not carry over to the next.
    faultsExpected = false;
    faults_ = sim::SimPlatform::FaultsEverywhere();
    runs_ = sim::SimPlatform::RunsLeavingPool();
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    // The counters run on across tests, so only the growth counts: 3 at the start and 5 at the end
    // means 2 faults here.
    uint64_t faults = sim::SimPlatform::FaultsEverywhere() - faults_;
    uint64_t runs = sim::SimPlatform::RunsLeavingPool() - runs_;
    if (faults != 0 && !faultsExpected) {
      findings.push_back(name + ": " + std::to_string(faults) +
                         " simulated platform fault(s), the last: " +
                         sim::SimPlatform::LastFaultEverywhere());
    }
    if (runs != 0) {
      findings.push_back(name + ": " + std::to_string(runs) +
                         " run(s) ended with pool memory still allocated");
    }
  }
  uint64_t faults_ = 0;
  uint64_t runs_ = 0;
};

// Failures raised here make the test program fail; gtest reports them
// after the last test.
class Verdict final : public testing::Environment {
  void TearDown() override {
    for (const std::string& finding : findings) ADD_FAILURE() << finding;
  }
};

// Initializing this constant registers both objects before main runs the tests; gtest then owns
// and deletes them.
[[maybe_unused]] const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new Watch);
  testing::AddGlobalTestEnvironment(new Verdict);
  return true;
}();

}  // namespace

void ExpectSimulatedFaults() { faultsExpected = true; }

}  // namespace q64::test
