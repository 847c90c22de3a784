#!/usr/bin/env bash
# Long fuzz runs: every target (or those named) for up to 30 minutes or 10
# million executions, whichever comes first, with the same report as the
# bounded CI run.
#
#   scripts/fuzz-long.sh [-t SECONDS] [-r RUNS] [TARGET...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds=1800
runs=10000000
while getopts "t:r:" option; do
  case "$option" in
    t) seconds="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
exec "$here/fuzz-run.sh" -t "$seconds" -r "$runs" -b "$here/../build-fuzz" -w "$here/../build-fuzz/long" "$@"
