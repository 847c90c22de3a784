#!/usr/bin/env bash
# Writes the seeds of the loader fuzz targets from real captures:
# fuzz/corpus/parse_capture/ (pieces of captures, unsealed: the target seals
# every input) and fuzz/corpus/parse_profile/ (the profile target's seeds
# and the same pieces, sealed). The captures are recorded with the host program of BUILD_DIR on
# every example profile and the built-in reference platform; the captures
# the firmware rig saved (BUILD_DIR/tests/e2e/rig/*/capture.yaml, after
# `ctest -L e2e`) are cut too when present.
#
#   scripts/fuzz-loader-seeds.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
host="$build/quorlin64"
[ -x "$host" ] || { echo "no host program at $host (build it first)" >&2; exit 1; }

captures="$(mktemp -d)"
trap 'rm -rf "$captures"' EXIT
"$host" --record "$captures/reference.yaml" -c:A >/dev/null
for profile in "$here"/examples/*.yaml; do
  name="$(basename "$profile" .yaml)"
  [ "$name" = reference ] && continue
  "$host" --platform "$profile" --record "$captures/$name.yaml" -c:A >/dev/null
done
rig=()
for capture in "$build"/tests/e2e/rig/*/capture.yaml; do
  [ -f "$capture" ] && rig+=("$capture")
done
[ ${#rig[@]} -gt 0 ] || echo "no firmware rig captures in $build/tests/e2e/rig (run ctest -L e2e)" >&2

corpus="$here/fuzz/corpus"
rm -rf "$corpus/parse_capture" "$corpus/parse_profile"
"$here/scripts/fuzz-capture-seeds.py" "$corpus/parse_capture" "$captures"/*.yaml "${rig[@]}"
"$here/scripts/fuzz-capture-seeds.py" --sealed "$corpus/parse_profile" "$captures"/*.yaml "${rig[@]}"
cp "$corpus/profile"/* "$corpus/parse_profile/"
echo "$(ls "$corpus/parse_capture" | wc -l) capture seeds from $(ls "$captures" | wc -l) recorded and ${#rig[@]} firmware captures"
