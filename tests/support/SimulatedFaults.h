// Every test is checked for simulated-platform faults (a read of memory no
// region covers among them) and for whole runs that left pool memory
// allocated: either fails the test program, naming the test. A test that
// provokes faults on purpose says so first.
#pragma once

namespace q64::test {

// The current test's simulated faults are expected (its own checks judge
// them). Runs that leave pool memory allocated still fail it.
void ExpectSimulatedFaults();

}  // namespace q64::test
