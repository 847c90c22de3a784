#!/usr/bin/env python3
"""The core's include direction.

Inside core/, every quoted include points down the layers:

    app/                     the driver, the command line, the run records
    chipset/ cpu/ ... tpm/   the subsystems (they may include one another)
    report/                  console output, formatter, result tables
    common/ platform/        byte views and text helpers; the Platform interface

and no core file includes a backend (platforms/), a program (host/) or any
header that is not itself in the core.

    check-includes.py [ROOT]     check the tree at ROOT (default: this checkout)
    check-includes.py --self-test
"""
import os
import re
import sys
import tempfile

LAYERS = {"platform": 0, "common": 0, "report": 1, "app": 3}
SUBSYSTEM_LAYER = 2
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer(folder):
    return LAYERS.get(folder, SUBSYSTEM_LAYER)


def check(root):
    core = os.path.join(root, "core")
    if not os.path.isdir(core):
        return [f"{core}: no core folder"]
    problems = []
    for dirpath, _, names in os.walk(core):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, core)
            here = rel.split(os.sep)[0]
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    where = f"core/{rel}:{number}: \"{target}\""
                    top = target.split("/")[0]
                    if top in ("platforms", "host"):
                        problems.append(f"{where}: the core includes a backend or a program")
                    elif not os.path.isfile(os.path.join(core, target)):
                        problems.append(f"{where}: not a core header")
                    elif layer(top) > layer(here):
                        problems.append(f"{where}: {here}/ includes {top}/, which is above it")
    return problems


def self_test():
    cases = [
        ("tpm/Tpm.cpp", '#include "platforms/sim/SimPlatform.h"', "backend"),
        ("tpm/Tpm.cpp", '#include "host/HostMain.h"', "backend or a program"),
        ("tpm/Tpm.cpp", '#include "app/Driver.h"', "above it"),
        ("report/Console.cpp", '#include "tpm/Tpm.h"', "above it"),
        ("platform/Platform.h", '#include "report/Console.h"', "above it"),
        ("tpm/Tpm.cpp", '#include "Missing.h"', "not a core header"),
        ("app/Driver.cpp", '#include "tpm/Tpm.h"', None),
        ("tpm/Tpm.cpp", '#include "acm/Acm.h"', None),
        ("tpm/Tpm.cpp", '#include "report/Console.h"', None),
    ]
    headers = ["app/Driver.h", "tpm/Tpm.h", "acm/Acm.h", "report/Console.h",
               "platform/Platform.h"]
    failed = 0
    for source, line, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for h in headers + [source]:
                os.makedirs(os.path.join(root, "core", os.path.dirname(h)), exist_ok=True)
                open(os.path.join(root, "core", h), "a").close()
            with open(os.path.join(root, "core", source), "w") as f:
                f.write("// fixture\n" + line + "\n")
            problems = check(root)
            ok = (not problems) if expected is None else (
                len(problems) == 1 and expected in problems[0] and ":2:" in problems[0])
            if not ok:
                failed += 1
                print(f"self-test: {source} with {line}: got {problems}")
    print("self-test passed" if not failed else f"self-test: {failed} case(s) failed")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the core's include direction")
        return 1
    print("every core include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
