#!/usr/bin/env python3
"""The core's include direction.

Inside core/, every quoted include points down the layers:

    app/                     the driver, the command line, the run records
    chipset/ cpu/ ... tpm/   the subsystems (they may include one another)
    report/                  console output, formatter, result tables
    common/ platform/        byte views and text helpers; the Platform interface

and no core file includes a backend (platforms/), a program (host/) or any
header that is not itself in the core.

Each folder under platforms/ has a rule of its own: what it may include
besides itself and the core (PLATFORM_RULES below). The rules form no circle
and none of them reaches host/. Only platforms/profile/ includes the YAML
library (yaml.h); the folders that read a loaded profile (the simulated
machine, the live backend) include only the profile's headers that reach no
YAML, directly or through their own includes.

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
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# For each folder under platforms/: the other platforms folders it may
# include (besides itself and the core), and whether it may include the
# profile's headers that reach YAML. The recorder and the firmware glue link
# into the UEFI image and stay freestanding; the format reads the capture
# writer's own markers back; the machine and the live backend take a loaded
# profile and the console transcript, never YAML.
PLATFORM_RULES = {
    "record": {"may": set(), "yaml": False},
    "uefi": {"may": {"record"}, "yaml": False},
    "profile": {"may": {"record"}, "yaml": True},
    "sim": {"may": {"profile"}, "yaml": False},
    "linux": {"may": {"profile"}, "yaml": False},
}
SOURCE_SUFFIXES = (".h", ".cpp", ".in")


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
    return problems + check_platforms(root)


def rule_circle(rules):
    """A circle among the rules' folders, as a list, or None."""
    state = {}

    def visit(folder, path):
        state[folder] = "open"
        for other in sorted(rules.get(folder, {}).get("may", ())):
            if state.get(other) == "open":
                return path[path.index(other):] + [other] if other in path else path + [other]
            if other not in state:
                found = visit(other, path + [other])
                if found:
                    return found
        state[folder] = "done"
        return None

    for folder in sorted(rules):
        if folder not in state:
            found = visit(folder, [folder])
            if found:
                return found
    return None


def includes_of(path):
    """(line number, kind, target) of every include of a file; kind is '<' or '"'."""
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = ANY_INCLUDE.match(line)
            if m:
                found.append((number, m.group(1), m.group(2)))
    return found


def is_yaml(kind, target):
    """The YAML library, or the format's own YAML tree and field readers."""
    name = target.split("/")[-1]
    if kind == "<" or target.split("/")[0] != "platforms":
        return name == "yaml.h"
    return target.startswith("platforms/profile/Yaml")


def yaml_path(root, header, seen=None):
    """The chain of includes by which a header of the tree reaches YAML, or None."""
    seen = set() if seen is None else seen
    if header in seen:
        return None
    seen.add(header)
    path = os.path.join(root, header)
    if not os.path.isfile(path):
        return None
    for _, kind, target in includes_of(path):
        if is_yaml(kind, target):
            return [target]
        if kind == '"' and target.startswith("platforms/"):
            rest = yaml_path(root, target, seen)
            if rest:
                return [target] + rest
    return None


def check_platforms(root):
    platforms = os.path.join(root, "platforms")
    if not os.path.isdir(platforms):
        return []
    problems = []
    circle = rule_circle(PLATFORM_RULES)
    if circle:
        problems.append("the rules of platforms/ make a circle: " + " -> ".join(circle))
    for folder in sorted(os.listdir(platforms)):
        if not os.path.isdir(os.path.join(platforms, folder)):
            continue
        rule = PLATFORM_RULES.get(folder)
        if rule is None:
            problems.append(f"platforms/{folder}/: no include rule for this folder")
            continue
        for dirpath, _, names in os.walk(os.path.join(platforms, folder)):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                for number, kind, target in includes_of(path):
                    where = f"{rel}:{number}: {kind}{target}{'>' if kind == '<' else kind}"
                    if is_yaml(kind, target):
                        if not rule["yaml"]:
                            problems.append(f"{where}: platforms/{folder}/ includes YAML, "
                                            "which only platforms/profile/ reads")
                        continue
                    if kind == "<":
                        continue
                    parts = target.split("/")
                    if parts[0] == "host":
                        problems.append(f"{where}: platforms/{folder}/ includes a program (host/)")
                    elif parts[0] == "platforms" and len(parts) > 2:
                        other = parts[1]
                        if other != folder and other not in rule["may"]:
                            problems.append(f"{where}: platforms/{folder}/ may not include "
                                            f"platforms/{other}/")
                        elif not os.path.isfile(os.path.join(root, target)):
                            problems.append(f"{where}: not a header of the tree")
                        elif other != folder and not rule["yaml"]:
                            chain = yaml_path(root, target)
                            if chain:
                                problems.append(f"{where}: platforms/{folder}/ reaches YAML "
                                                "through " + " -> ".join([target] + chain))
                    elif not os.path.isfile(os.path.join(root, "core", target)):
                        problems.append(f"{where}: not a core header nor one of platforms/")
    return problems


# The fixture tree of the self-test: every header a case includes, with
# the includes it has itself (root-relative paths).
FIXTURE = {
    "core/app/Driver.h": "",
    "core/tpm/Tpm.h": "",
    "core/acm/Acm.h": "",
    "core/report/Console.h": "",
    "core/platform/Platform.h": "",
    "host/HostMain.h": "",
    "platforms/record/Recorder.h": '#include "platform/Platform.h"',
    "platforms/uefi/UefiPlatform.h": '#include "platform/Platform.h"',
    "platforms/profile/Profile.h": '#include "platform/Platform.h"',
    "platforms/profile/YamlTree.h": "#include <string>",
    "platforms/profile/YamlTree.cpp": "#include <yaml.h>",
    "platforms/profile/ProfilePci.h": '#include "platforms/profile/YamlTree.h"',
    "platforms/profile/ProfileCapture.h": '#include "platforms/profile/ProfilePci.h"',
    "platforms/sim/SimPlatform.h": '#include "platforms/profile/Profile.h"',
    "platforms/linux/LinuxPlatform.h": '#include "platforms/profile/Profile.h"',
}


def self_test():
    core_cases = [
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
    cases = [("core/" + source, line, expected) for source, line, expected in core_cases]
    cases += [
        # The simulated machine: core, the profile's data types, itself.
        ("platforms/sim/SimPci.cpp", '#include "platforms/sim/SimPlatform.h"', None),
        ("platforms/sim/SimPci.cpp", '#include "platforms/profile/Profile.h"', None),
        ("platforms/sim/SimPci.cpp", '#include "app/Driver.h"', None),
        ("platforms/sim/SimPci.cpp", "#include <vector>", None),
        ("platforms/sim/SimPci.cpp", "#include <yaml.h>", "includes YAML"),
        ("platforms/sim/SimPci.cpp", '#include "platforms/profile/YamlTree.h"', "includes YAML"),
        ("platforms/sim/SimPci.cpp", '#include "platforms/profile/ProfilePci.h"',
         "reaches YAML through platforms/profile/ProfilePci.h -> platforms/profile/YamlTree.h"),
        ("platforms/sim/SimPci.cpp", '#include "platforms/profile/ProfileCapture.h"',
         "reaches YAML"),
        ("platforms/sim/SimPci.cpp", '#include "platforms/linux/LinuxPlatform.h"',
         "may not include platforms/linux/"),
        ("platforms/sim/SimPci.cpp", '#include "platforms/record/Recorder.h"',
         "may not include platforms/record/"),
        ("platforms/sim/SimPci.cpp", '#include "platforms/uefi/UefiPlatform.h"',
         "may not include platforms/uefi/"),
        ("platforms/sim/SimPci.cpp", '#include "host/HostMain.h"', "a program (host/)"),
        ("platforms/sim/SimPci.cpp", '#include "platforms/sim/Missing.h"', "not a header"),
        ("platforms/sim/SimPci.cpp", '#include "Missing.h"', "not a core header"),
        # The format: core, the capture writer, YAML, itself; never the machine.
        ("platforms/profile/ProfileQel.cpp", "#include <yaml.h>", None),
        ("platforms/profile/ProfileQel.cpp", '#include "platforms/profile/ProfilePci.h"', None),
        ("platforms/profile/ProfileQel.cpp", '#include "platforms/record/Recorder.h"', None),
        ("platforms/profile/ProfileQel.cpp", '#include "platforms/sim/SimPlatform.h"',
         "may not include platforms/sim/"),
        ("platforms/profile/ProfileQel.cpp", '#include "platforms/linux/LinuxPlatform.h"',
         "may not include platforms/linux/"),
        ("platforms/profile/ProfileQel.cpp", '#include "host/HostMain.h"', "a program (host/)"),
        # The recorder: core and itself (it links into the UEFI image).
        ("platforms/record/Saver.cpp", '#include "platforms/record/Recorder.h"', None),
        ("platforms/record/Saver.cpp", '#include "report/Console.h"', None),
        ("platforms/record/Saver.cpp", '#include "platforms/profile/Profile.h"',
         "may not include platforms/profile/"),
        ("platforms/record/Saver.cpp", '#include "platforms/uefi/UefiPlatform.h"',
         "may not include platforms/uefi/"),
        ("platforms/record/Saver.cpp", '#include "host/HostMain.h"', "a program (host/)"),
        # The firmware glue: core, the recorder, itself.
        ("platforms/uefi/EfiMain.cpp", '#include "platforms/record/Recorder.h"', None),
        ("platforms/uefi/EfiMain.cpp", '#include "platforms/profile/Profile.h"',
         "may not include platforms/profile/"),
        ("platforms/uefi/EfiMain.cpp", '#include "platforms/linux/LinuxPlatform.h"',
         "may not include platforms/linux/"),
        ("platforms/uefi/EfiMain.cpp", "#include <yaml.h>", "includes YAML"),
        ("platforms/uefi/EfiMain.cpp", '#include "host/HostMain.h"', "a program (host/)"),
        # The live backend: core, the profile's data types, itself.
        ("platforms/linux/Files.cpp", '#include "platforms/profile/Profile.h"', None),
        ("platforms/linux/Files.cpp", '#include "platforms/profile/ProfilePci.h"', "reaches YAML"),
        ("platforms/linux/Files.cpp", '#include "platforms/sim/SimPlatform.h"',
         "may not include platforms/sim/"),
        ("platforms/linux/Files.cpp", '#include "platforms/record/Recorder.h"',
         "may not include platforms/record/"),
        ("platforms/linux/Files.cpp", '#include "host/HostMain.h"', "a program (host/)"),
        # A folder without a rule of its own.
        ("platforms/extra/Extra.cpp", '#include "platform/Platform.h"', "no include rule"),
    ]
    failed = 0
    for source, line, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, text in list(FIXTURE.items()) + [(source, "")]:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                if not os.path.exists(os.path.join(root, path)):
                    with open(os.path.join(root, path), "w") as f:
                        f.write(text + "\n")
            with open(os.path.join(root, source), "w") as f:
                f.write("// fixture\n" + line + "\n")
            problems = check(root)
            ok = (not problems) if expected is None else (
                len(problems) == 1 and expected in problems[0] and
                (":2:" in problems[0] or expected == "no include rule"))
            if not ok:
                failed += 1
                print(f"self-test: {source} with {line}: got {problems}")
    # A circle among the rules is caught however the folders are named.
    circles = [
        ({"a": {"may": {"b"}}, "b": {"may": {"a"}}}, True),
        ({"a": {"may": {"b"}}, "b": {"may": {"c"}}, "c": {"may": {"a"}}}, True),
        ({"a": {"may": {"b", "c"}}, "b": {"may": {"c"}}, "c": {"may": set()}}, False),
        (PLATFORM_RULES, False),
    ]
    for rules, expected in circles:
        if (rule_circle(rules) is not None) != expected:
            failed += 1
            print(f"self-test: circle in {rules}: got {rule_circle(rules)}")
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
        print(f"{len(problems)} include(s) against the include rules")
        return 1
    print("every core include points down; every platforms/ folder keeps its rule")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
