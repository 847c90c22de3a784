#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs
# each for a bounded time from its seed corpus (fuzz/corpus/<target>/, which
# is copied, never changed). Per target it prints executions, coverage and
# findings; it fails when any target reports a finding (a crash, a sanitizer
# report, a hang, a leak, a read of memory no region covers).
#
#   scripts/fuzz-run.sh [-t SECONDS] [-b BUILD_DIR] [-w WORK_DIR] [TARGET...]
#
# SECONDS defaults to 20; -r RUNS also stops a target after RUNS executions.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds=20
runs=-1
build="$here/build-fuzz"
work=""
while getopts "t:r:b:w:" option; do
  case "$option" in
    t) seconds="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    b) build="$OPTARG" ;;
    w) work="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ -n "$work" ] || work="$build/runs"

cmake -S "$here" -B "$build" -DQ64_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target q64_fuzz_all >"$build.build.log" 2>&1 ||
  { tail -50 "$build.build.log"; exit 1; }

if [ $# -gt 0 ]; then targets=("$@"); else IFS=';' read -r -a targets <"$build/fuzz-targets.txt" || true; fi

failed=0
printf '%-16s %12s %8s %8s %9s  %s\n' target executions cov ft seconds findings
for target in "${targets[@]}"; do
  dir="$work/$target"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/findings"
  status=0
  (cd "$dir" && "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -runs="$runs" \
     -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/findings/" \
     corpus "$here/fuzz/corpus/$target" >"$dir/log.txt" 2>&1) || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt" | tail -1)
  time_used=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$dir/log.txt" | tail -1)
  last=$(grep -E '^#[0-9]+' "$dir/log.txt" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  findings=$(find "$dir/findings" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    note="$findings in $dir/findings (exit $status; log $dir/log.txt)"
  else
    note=0
  fi
  printf '%-16s %12s %8s %8s %9s  %s\n' "$target" "${executions:-?}" "${cov:-?}" "${ft:-?}" \
    "${time_used:-?}" "$note"
  if [ "$status" -ne 0 ]; then
    grep -m5 -E '^==== finding|ERROR:|SUMMARY:|runtime error' "$dir/log.txt" | sed 's/^/    /' || true
  fi
done
exit $failed
