#!/usr/bin/env bash
# Installs the Debian 12 packages QUORLIN64 needs to build and test, as
# root (through sudo when run by another user). Packages already present
# are left alone.
set -euo pipefail

packages=(
  # host program and tests
  cmake make g++ pkg-config libyaml-dev libgtest-dev libgmock-dev libssl-dev python3
  # UEFI program and the firmware test rig
  gnu-efi qemu-system-x86 ovmf mtools dosfstools swtpm swtpm-tools tpm2-tools
  # the JSON report's schema and the JUnit XML's (tests/json)
  python3-jsonschema python3-yaml libxml2-utils
  # the Linux guest rig (its kernel comes from the Debian registry at test time)
  busybox-static
  # offline reports: JSON reading, and the HTML tests (headless browser,
  # HTML5 validation)
  nlohmann-json3-dev chromium python3-html5lib
  # the SQLite examples of the documents (tests/docs)
  sqlite3
  # installing: the Debian package (cpack, shlibdeps, lintian), the manual
  # page's lint, the metrics' parser, the systemd units' check
  dpkg-dev lintian mandoc groff-base man-db python3-prometheus-client systemd
  # fuzz targets (libFuzzer)
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
export DEBIAN_FRONTEND=noninteractive
if ! run apt-get install -y --no-install-recommends "${missing[@]}"; then
  run apt-get update
  run apt-get install -y --no-install-recommends "${missing[@]}"
fi
