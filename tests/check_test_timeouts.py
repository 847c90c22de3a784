#!/usr/bin/env python3
"""Fails, naming them, when a test of the build has no TIMEOUT property:
without one a hang stalls the whole run instead of failing that test.

Usage: check_test_timeouts.py CTEST BUILD_DIR
"""

import json
import subprocess
import sys


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, timeout=60, check=True)
    tests = json.loads(listing.stdout)["tests"]
    missing = []
    for test in tests:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if not properties.get("TIMEOUT"):
            missing.append(test["name"])
    for name in missing:
        print(f"no TIMEOUT: {name}")
    if not tests:
        print("ctest listed no tests")
        return 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
