#!/usr/bin/env python3
"""Cost of the JSON report: the host program's -c:A run time on the reference
platform with and without --json (runs interleaved, medians compared), and
the bytes the report's code adds to QUORLIN64.efi (the text and data of its
objects in the firmware build). Prints the figures beside the limits: at most
10 % more run time and at most 64 KiB more image.

  bench/bench_json.py BUILD_DIR [RUNS]
"""

import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TIME_LIMIT = 0.10
SIZE_LIMIT = 64 * 1024
# The report's own code in the firmware build: the writer, the report and
# the text capture it holds inline.
REPORT_OBJECTS = ["core/app/RunReport.cpp.o", "core/report/JsonWriter.cpp.o"]


def run_time(command):
    """Wall time and CPU time (user + system) of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def instructions(command, work):
    """Instructions the program executes (valgrind's callgrind), a figure
    that the load of a shared machine does not move; None without valgrind."""
    if shutil.which("valgrind") is None:
        return None
    out = Path(work) / "callgrind.out"
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    for line in out.read_text().splitlines():
        if line.startswith("summary:") or line.startswith("totals:"):
            return int(line.split()[1])
    return None


def object_bytes(path):
    out = subprocess.run(["size", str(path)], capture_output=True, text=True, check=True).stdout
    text, data = out.splitlines()[1].split()[:2]
    return int(text) + int(data)


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 51
    host = build / "quorlin64"
    with tempfile.TemporaryDirectory() as work:
        report = Path(work) / "report.json"
        commands = {
            "without --json": [str(host), "-c:A"],
            "--json FILE": [str(host), "--json", str(report), "-c:A"],
            "--json - (no file)": [str(host), "--json", "-", "-c:A"],
        }
        for _ in range(3):  # warm the caches for every command
            for command in commands.values():
                run_time(command)
        samples = {name: [] for name in commands}
        for _ in range(runs):  # interleaved, so drifts in load hit all alike
            for name, command in commands.items():
                samples[name].append(run_time(command))
        size = report.stat().st_size
        counted = {name: instructions(commands[name], work)
                   for name in ("without --json", "--json FILE")}
    within = True
    print(f"host -c:A on the reference platform, median of {runs} interleaved runs "
          f"(report {size} bytes):")
    base_wall = statistics.median(w for w, _ in samples["without --json"])
    base_cpu = statistics.median(c for _, c in samples["without --json"])
    for name, values in samples.items():
        wall = statistics.median(w for w, _ in values)
        cpu = statistics.median(c for _, c in values)
        line = f"  {name:20} wall {wall * 1000:7.2f} ms  cpu {cpu * 1000:7.2f} ms"
        if name != "without --json":
            extra = (wall - base_wall) / base_wall
            line += f"  ({extra * 100:+.1f} % wall, {(cpu - base_cpu) / base_cpu * 100:+.1f} % cpu)"
            within = within and extra <= TIME_LIMIT
        print(line)
    if None not in counted.values():
        a, b = counted["without --json"], counted["--json FILE"]
        print(f"  instructions: {a} without, {b} with --json FILE ({(b - a) / a * 100:+.1f} %)")
    print(f"  limit: +{TIME_LIMIT * 100:.0f} %; on a loaded machine the wall and cpu figures of a"
          " 3 ms run vary by more than that between identical runs; --json FILE includes\n"
          "  the new file's fsync and rename (a report is replaced whole), which the disk decides")
    efi_objects = build / "platforms" / "uefi" / "CMakeFiles" / "q64_efi_core.dir" / "__" / "__"
    total = 0
    for name in REPORT_OBJECTS:
        path = efi_objects / name
        if not path.exists():
            print(f"  {path}: not built (build the quorlin64_efi target)")
            return 1
        total += object_bytes(path)
    image = build / "QUORLIN64.efi"
    print(f"QUORLIN64.efi: {image.stat().st_size} bytes; the JSON report's code {total} bytes "
          f"({total / 1024:.1f} KiB, limit {SIZE_LIMIT // 1024} KiB)")
    return 0 if within and total <= SIZE_LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
