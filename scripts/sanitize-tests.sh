#!/usr/bin/env bash
# The unit tests, scenarios and malformed-input corpus built with
# AddressSanitizer and UndefinedBehaviorSanitizer in their own build folder.
#   scripts/sanitize-tests.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-sanitize}"
cmake -S "$here" -B "$build" -DQ64_SANITIZE=ON >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target q64_tests >"$build.build.log" 2>&1 ||
  { tail -50 "$build.build.log"; exit 1; }
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/tests/q64_tests" --gtest_brief=1
