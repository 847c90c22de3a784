#!/usr/bin/env python3
"""Firmware benchmark: boot-to-shell time per boot, QUORLIN64.efi's own run
time (entry to exit, TSC calibrated against Stall, measured by Q64TIMER.efi
inside the firmware) per run, and the image size. Prints figures; judges
nothing."""

import argparse
import re
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import firmware as fw  # noqa: E402

TIME_LINE = re.compile(r"Q64TIME status=0x([0-9a-f]+) tsc=(\d+) us=(\d+)")
ARGUMENTS = [("none", ""), ("all", "-c:A"), ("help", "-h")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="build directory")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each command line per boot")
    parser.add_argument("--boots", type=int, default=1, help="boots per setup")
    args = parser.parse_args()
    build = Path(args.build)
    image = (build / "QUORLIN64.efi").read_bytes()
    timer = (build / "Q64TIMER.efi").read_bytes()
    fw.require_tools()
    print(f"image QUORLIN64.efi: {len(image)} bytes ({len(image) / 1024:.1f} KiB)")
    with tempfile.TemporaryDirectory(prefix="q64-efi-bench-") as work:
        for setup in ("no-tpm", "tpm2"):
            for boot_number in range(args.boots):
                runs = [fw.Run(f"{label}{i}", "Q64TIMER.efi",
                               f"QUORLIN64.efi {line}".strip())
                        for label, line in ARGUMENTS for i in range(args.repeat)]
                workdir = Path(work) / f"{setup}-{boot_number}"
                workdir.mkdir()
                volume = workdir / "volume.img"
                fw.make_volume(volume, {"QUORLIN64.efi": image, "Q64TIMER.efi": timer,
                                        "startup.nsh": fw.startup_script(runs)})
                machine = fw.Machine(cpus=4)
                if setup == "tpm2":
                    with fw.Swtpm(workdir / "tpm", tpm2=True) as tpm:
                        machine.tpm = tpm
                        result = fw.boot(machine, volume, workdir)
                else:
                    result = fw.boot(machine, volume, workdir)
                print(f"{setup} boot {boot_number + 1}: boot to shell {result.boot_to_shell:.2f} s,"
                      f" whole VM {result.total:.2f} s")
                for run in runs:
                    data = fw.read_volume_file(volume, run.output_file)
                    match = TIME_LINE.search(fw.decode_ucs2(data)) if data else None
                    if match is None:
                        print(f"  {run.args:28s} no timing line")
                        continue
                    status, _, us = match.groups()
                    print(f"  {run.args:28s} {int(us) / 1000:8.1f} ms  (exit status 0x{status})")


if __name__ == "__main__":
    try:
        main()
    except fw.RigError as e:
        sys.exit(f"efi_bench: {e}")
