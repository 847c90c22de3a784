#!/usr/bin/env bash
# Fuzzing speed: every libFuzzer target (or those named) for SECONDS from its
# seed corpus, one core each, and the executions per second it reached.
# Parser targets (parse_*) are expected to reach 5,000 or more; the table
# marks those that did not. Builds in build-fuzz/ as scripts/fuzz-run.sh does.
#
#   bench/fuzz-speed.sh [-t SECONDS] [-j JOBS] [TARGET...]
#
# SECONDS defaults to 30; JOBS (targets at once) to 1, so that figures of
# targets do not depend on each other. Also: cmake --build build --target bench-fuzz
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds=30
jobs=1
while getopts "t:j:" option; do
  case "$option" in
    t) seconds="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
work="$here/build-fuzz/speed"
status=0
"$here/scripts/fuzz-run.sh" -t "$seconds" -p "$seconds" -j "$jobs" -b "$here/build-fuzz" -w "$work" \
  "$@" >"$work.txt" || status=$?
printf '%-20s %9s  %s\n' target exec/s ""
awk 'NR > 1 && $1 !~ /^ / && NF >= 7 {
       note = ($1 ~ /^parse_/ && $3 + 0 < 5000) ? "below 5,000" : "";
       if ($7 != "0") note = note (note == "" ? "" : "; ") "finding: see " $7;
       printf "%-20s %9s  %s\n", $1, $3, note
     }' "$work.txt"
[ "$status" -eq 0 ] || echo "(a target reported a finding; the whole report is in $work.txt)"
exit "$status"
