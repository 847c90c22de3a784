#!/usr/bin/env bash
# Firmware benchmark: boot-to-shell time, QUORLIN64.efi's own run time per
# command line (no TPM and with a swtpm TPM 2.0, QEMU q35 under TCG), and
# the image size. Usage: bench/efi_bench.sh [BUILD_DIR] [--repeat N] [--boots N]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
[ $# -gt 0 ] && shift
cmake --build "$build" --target quorlin64_efi q64_timer_efi >/dev/null
exec python3 "$here/efi_bench.py" --build "$build" "$@"
