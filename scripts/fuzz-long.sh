#!/usr/bin/env bash
# Long fuzz runs: every target (or those named) for up to 30 minutes or 10
# million executions, whichever comes first, with the same report as the
# bounded CI run. Targets run side by side, one a core (-j JOBS to use fewer).
#
#   scripts/fuzz-long.sh [-t SECONDS] [-r RUNS] [-j JOBS] [TARGET...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds=1800
runs=10000000
jobs="$(nproc)"
while getopts "t:r:j:" option; do
  case "$option" in
    t) seconds="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
exec "$here/fuzz-run.sh" -t "$seconds" -r "$runs" -j "$jobs" -b "$here/../build-fuzz" -w "$here/../build-fuzz/long" "$@"
