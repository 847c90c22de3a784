#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs
# each for a bounded time from its seed corpus (fuzz/corpus/<target>/, which
# is copied, never changed). Per target it prints executions, executions per
# second, coverage and findings; it fails when any target reports a finding
# (a crash, a sanitizer report, a hang, a leak, a read of memory no region
# covers).
#
#   scripts/fuzz-run.sh [-t SECONDS] [-p SECONDS] [-r RUNS] [-j JOBS] [-b BUILD_DIR]
#                       [-w WORK_DIR] [-n] [TARGET...]
#
# -t: seconds per whole-program target, default 20; -p: seconds per parser
# target (parse_*), default the same; -r RUNS also stops a target after RUNS
# executions; -j JOBS runs that many targets at once (default 1), each on
# one core; -n runs the targets BUILD_DIR holds without building (long runs
# of one build while the sources change).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds=20
parser_seconds=""
runs=-1
build_first=1
jobs=1
build="$here/build-fuzz"
work=""
while getopts "t:p:r:j:b:w:n" option; do
  case "$option" in
    t) seconds="$OPTARG" ;;
    p) parser_seconds="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    b) build="$OPTARG" ;;
    w) work="$OPTARG" ;;
    n) build_first=0 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
# Each target runs inside its own folder: relative paths would break there.
build="$(realpath -m "$build")"
[ -n "$work" ] || work="$build/runs"
work="$(realpath -m "$work")"
[ -n "$parser_seconds" ] || parser_seconds="$seconds"

if [ "$build_first" -eq 1 ]; then
  cmake -S "$here" -B "$build" -DQ64_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
  cmake --build "$build" -j"$(nproc)" --target q64_fuzz_all >"$build.build.log" 2>&1 ||
    { tail -50 "$build.build.log"; exit 1; }
fi

if [ $# -gt 0 ]; then targets=("$@"); else IFS=';' read -r -a targets <"$build/fuzz-targets.txt" || true; fi

# One target: its run, then its row of the report in $dir/row.txt and, for
# a finding, the first lines that describe it in $dir/why.txt.
run_target() {
  local target="$1" dir="$work/$1" status=0 limit="$seconds"
  case "$target" in parse_*) limit="$parser_seconds" ;; esac
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/findings"
  (cd "$dir" && "$build/fuzz/fuzz_$target" -max_total_time="$limit" -runs="$runs" \
     -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/findings/" \
     corpus "$here/fuzz/corpus/$target" >"$dir/log.txt" 2>&1) || status=$?
  local executions rate time_used last cov ft findings note
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log.txt" | tail -1)
  time_used=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$dir/log.txt" | tail -1)
  last=$(grep -E '^#[0-9]+' "$dir/log.txt" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  findings=$(find "$dir/findings" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    note="$findings in $dir/findings (exit $status; log $dir/log.txt)"
  else
    note=0
  fi
  printf '%-20s %12s %9s %8s %8s %9s  %s\n' "$target" "${executions:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "${time_used:-?}" "$note" >"$dir/row.txt"
  : >"$dir/why.txt"
  if [ "$status" -ne 0 ]; then
    grep -m5 -E '^==== finding|ERROR:|SUMMARY:|runtime error' "$dir/log.txt" | sed 's/^/    /' \
      >"$dir/why.txt" || true
  fi
}

printf '%-20s %12s %9s %8s %8s %9s  %s\n' target executions exec/s cov ft seconds findings
running=0
for target in "${targets[@]}"; do
  if [ "$jobs" -le 1 ]; then
    run_target "$target"
    cat "$work/$target/row.txt" "$work/$target/why.txt"
    continue
  fi
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
failed=0
for target in "${targets[@]}"; do
  [ "$jobs" -le 1 ] || cat "$work/$target/row.txt" "$work/$target/why.txt"
  grep -q '  0$' "$work/$target/row.txt" || failed=1
done
exit $failed
