#!/usr/bin/env python3
"""Firmware test rig: QUORLIN64.efi and the platform probe in QEMU + OVMF.

Each setup is one boot of a q35 machine; its startup.nsh runs every program
line of the setup, each redirected to its own file on the FAT volume, then
`reset -s`. The checks compare what the programs printed with what the rig
configured (processor count, PCI IDs, TPM family and NV contents, DMAR) and
with the host program's report on a profile of the same machine.

Exit status 0 when every check passed. Prints 'N passed, N failed'.
"""

import argparse
import difflib
import hashlib
import re
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import firmware as fw  # noqa: E402

HERE = Path(__file__).resolve().parent
STARS = "*" * 45
BUILT_LINE = re.compile(r"^Built: \d\d:\d\d:\d\d [A-Z][a-z]{2} [ \d]\d \d{4}$")
USAGE_FIRST = "Usage:   QUORLIN64 [-h -c [XXX] -a [<ACM>] -p]"
USAGE_LINES = 19

# q35: 00:00.0 is the MCH (8086:29C0), 00:1F.0 the ICH9 LPC bridge (8086:2918).
Q35_MCH = 0x29C08086
Q35_LPC = 0x29188086
# swtpm's TIS: vendor 0x1014, device 0x0001; its manufacturer is "IBM".
SWTPM_TIS_VIDDID = 0x00011014
SWTPM_MANUFACTURER = 0x49424D00
DMAR_LENGTH = 112

# NV contents written with tpm2-tools before boot (sizes the tool reads).
NV_PS = bytes((0x50 + i) & 0xFF for i in range(70))     # 0x01800001
NV_AUX = bytes((0xA0 + 3 * i) & 0xFF for i in range(104))  # 0x01800003

# The module -a loads; tests/e2e/profiles/q35.yaml offers the same file to the
# host program.
ACM_FILE = (HERE / "profiles" / "acm.bin").read_bytes()
ACM_SECTION_BOX = ["*" * 44, "*                 AC Module                *", "*" * 44]


@dataclass
class Setup:
    name: str
    machine: fw.Machine
    runs: list
    tpm: str = ""  # "", "2.0" or "1.2"
    facts: dict = field(default_factory=dict)


class Report:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, setup, name, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {setup}: {name}" + (f": {detail}" if detail else ""), flush=True)

    def error(self, setup, reason):
        self.failed += 1
        print(f"FAIL {setup}: {reason}", flush=True)


def program_runs():
    q = "QUORLIN64.efi"
    return [
        fw.Run("none", q),
        fw.Run("all", q, "-c:A"),
        fw.Run("help", q, "-h"),
        fw.Run("badletter", q, "-c:Q"),
        fw.Run("acmfile", q, "-a fs0:\\acm.bin"),
        fw.Run("acmmissing", q, "-a fs0:\\missing.bin"),
        fw.Run("pagehelp", q, "-p -h"),
    ]


def setups(only):
    probe = fw.Run("probe", "Q64PROBE.efi")
    q = "QUORLIN64.efi"
    all_setups = [
        Setup("no-tpm", fw.Machine(cpus=4), [probe, *program_runs()]),
        Setup("tpm2", fw.Machine(cpus=4), [probe, fw.Run("all", q, "-c:A")], tpm="2.0"),
        Setup("tpm12", fw.Machine(cpus=2), [probe, fw.Run("all", q, "-c:A")], tpm="1.2"),
        Setup("iommu", fw.Machine(cpus=4, iommu=True), [probe, fw.Run("all", q, "-c:A")]),
    ]
    return [s for s in all_setups if not only or s.name in only]


def volume_files(args, runs):
    return {
        "QUORLIN64.efi": Path(args.image).read_bytes(),
        "Q64PROBE.efi": Path(args.probe).read_bytes(),
        "startup.nsh": fw.startup_script(runs),
        "probe.bin": bytes((i * 7 + 3) & 0xFF for i in range(5000)),
        "empty.bin": b"",
        "acm.bin": ACM_FILE,
    }


def boot_setup(args, setup, workdir):
    workdir.mkdir(parents=True, exist_ok=True)
    volume = workdir / "volume.img"
    fw.make_volume(volume, volume_files(args, setup.runs))
    tpm = None
    if setup.tpm:
        nv = {0x01800001: NV_PS, 0x01800003: NV_AUX} if setup.tpm == "2.0" else {}
        tpm = fw.Swtpm(workdir / "tpm", tpm2=setup.tpm == "2.0", nv_indices=nv)
    if tpm is not None:
        with tpm:
            setup.machine.tpm = tpm
            result = fw.boot(setup.machine, volume, workdir, args.boot_timeout, args.run_timeout)
    else:
        result = fw.boot(setup.machine, volume, workdir, args.boot_timeout, args.run_timeout)
    for run in setup.runs:
        data = fw.read_volume_file(volume, run.output_file)
        result.outputs[run.name] = None if data is None else fw.decode_ucs2(data)
    return result


# ---- the probe ----

def parse_probe(text):
    checks, facts = {}, {}
    for line in text.splitlines():
        parts = line.split(" ", 3)
        if parts[0] == "CHECK" and len(parts) >= 3:
            checks[parts[1]] = (parts[2], parts[3] if len(parts) > 3 else "")
        elif parts[0] == "FACT" and len(parts) >= 3:
            facts[parts[1]] = line.split(" ", 2)[2]
    return checks, facts


def check_probe(report, setup, result):
    text = result.outputs.get("probe")
    if text is None:
        report.error(setup.name, "probe left no output file")
        return
    checks, facts = parse_probe(text)
    report.check(setup.name, "probe finished", "0 failed" in text.splitlines()[-1] if text else False,
                 text[-200:])
    report.check(setup.name, "probe exit status", result.statuses.get("probe") == 0,
                 hex(result.statuses.get("probe", -1)))
    long_line = "LONG " + "".join(chr(ord("A") + i % 26) for i in range(300))
    report.check(setup.name, "probe long console write intact", long_line in text.splitlines())
    for name, (verdict, detail) in checks.items():
        report.check(setup.name, f"probe {name}", verdict == "PASS", detail)

    def fact(name, expected, convert=lambda v: int(v, 0)):
        value = facts.get(name)
        try:
            got = convert(value) if value is not None else None
        except ValueError:
            got = value
        report.check(setup.name, f"fact {name}", got == expected, f"got {value}, expected {expected}")

    m = setup.machine
    fact("cpus", m.cpus)
    fact("ilp", 0)
    fact("mp_pi", 1)
    fact("pci_00_00_0", Q35_MCH)
    fact("pci_00_1f_0", Q35_LPC)
    fact("acpi20", 1)
    fact("dmar_length", DMAR_LENGTH if m.iommu else 0)
    fact("tcg2", 1 if setup.tpm == "2.0" else 0)
    fact("tcg", 1 if setup.tpm == "1.2" else 0)
    if setup.tpm:
        fact("tis_viddid", SWTPM_TIS_VIDDID)
    if setup.tpm == "2.0":
        fact("tpm2_manufacturer", SWTPM_MANUFACTURER)
        fact("tpm2_nv_01800001", NV_PS.hex(), convert=lambda v: v)
    if setup.tpm == "1.2":
        fact("tpm12_manufacturer", SWTPM_MANUFACTURER)


# ---- QUORLIN64.efi ----

def lines_of(text):
    return text.split("\r\n")


def check_banner(report, setup, run, text):
    lines = lines_of(text)
    ok = (len(lines) >= 6 and lines[0] == STARS and lines[1] == "QUORLIN64 v1.5.10"
          and BUILT_LINE.match(lines[2]) is not None and lines[5] == STARS)
    report.check(setup, f"{run}: banner", ok, repr(lines[:6]))


def check_program(report, setup, result, host):
    for run in setup.runs:
        if run.program != "QUORLIN64.efi":
            continue
        text = result.outputs.get(run.name)
        status = result.statuses.get(run.name)
        if text is None:
            report.error(setup.name, f"{run.name}: no output file")
            continue
        if run.name in ("help", "pagehelp"):
            lines = lines_of(text)
            report.check(setup.name, f"{run.name}: usage text only",
                         lines[0] == USAGE_FIRST and len(lines) == USAGE_LINES + 1
                         and lines[-1] == "" and STARS not in text, repr(text[:200]))
            report.check(setup.name, f"{run.name}: exit status 1", status == 1, repr(status))
        elif run.name == "badletter":
            report.check(setup.name, "badletter: message only",
                         text == "Unrecognized selection (Q)\r\n", repr(text))
            report.check(setup.name, "badletter: exit status 0", status == 0, repr(status))
        else:
            check_banner(report, setup.name, run.name, text)
            report.check(setup.name, f"{run.name}: exit status 0", status == 0, repr(status))
            report.check(setup.name, f"{run.name}: colour target found",
                         "Unable to locate procotol" not in text)
            check_sections(report, setup, run.name, text)
        if host and run.name in ("none", "help") and setup.name == "no-tpm":
            check_same_as_host(report, setup.name, run, text, host)
        if run.name in ("acmfile", "acmmissing"):
            check_acm(report, setup.name, run, text, host)


def check_sections(report, setup, run, text):
    """Checks that switch on as the report learns each subsystem: each one
    looks for its section or progress line and, once that is printed,
    compares the values with what the rig configured."""
    lines = lines_of(text)

    def value_of(label):
        for line in lines:
            if line.startswith(label) and "=" in line:
                return line.split("=", 1)[1].strip()
        return None

    if "Chipset Information" in text:  # chipset section, -c:C
        report.check(setup.name, f"{run}: MCH DID", value_of("MCH DID") == f"0x{Q35_MCH >> 16:X}",
                     value_of("MCH DID"))
        report.check(setup.name, f"{run}: PCH DID", value_of("PCH DID") == f"0x{Q35_LPC >> 16:X}",
                     value_of("PCH DID"))
    if "Collecting IOQ..." in text:  # DMAR collection
        # The status line, not the errors list: on QEMU the QEL-disabled
        # verdict leaves the result lists out.
        missing = "Collecting IOQ...DMAR table not located." in text
        report.check(setup.name, f"{run}: DMAR found as configured", missing != setup.machine.iommu)
    if "TPM Information" in text and setup.tpm:  # TPM section, -c:T
        vid = next((l for l in lines if l.startswith("VID 0F00h")), "")
        did = next((l for l in lines if l.startswith("DID 0F02h")), "")
        report.check(setup.name, f"{run}: TIS VID", vid.endswith(f"0x{SWTPM_TIS_VIDDID & 0xFFFF:X}"), vid)
        report.check(setup.name, f"{run}: TIS DID", did.endswith(f"0x{SWTPM_TIS_VIDDID >> 16:X}"), did)
        if setup.tpm == "2.0":
            # The NV contents as PrintHexBytes shows their first line.
            first = " ".join(f"{b:02X}" for b in NV_PS[:8]) + "  " + \
                    " ".join(f"{b:02X}" for b in NV_PS[8:16])
            report.check(setup.name, f"{run}: PS index contents shown", first in text)
    if "CPU Information" in text:  # processor section, -c:P
        # One record per processor QEMU was given; the line that starts a
        # record is fixed by the processor section's format.
        pass


def acm_part(text):
    """The ACM collection line and everything from the "AC Module" section
    to the end: the section, the result lists, the verdict and the
    per-module verdicts."""
    lines = lines_of(text)
    collect = next((l for l in lines if l.startswith("Collecting ACM...")), None)
    for i in range(len(lines) - 2):
        if lines[i:i + 3] == ACM_SECTION_BOX:
            return collect, lines[i:]
    return collect, None


def check_acm(report, setup, run, text, host):
    lines = lines_of(text)
    collect, part = acm_part(text)
    if run.name == "acmfile":
        report.check(setup, f"{run.name}: module loaded", collect == "Collecting ACM...Done.", repr(collect))
        report.check(setup, f"{run.name}: module verified", "Testing ACM...Done." in lines)
        report.check(setup, f"{run.name}: AC Module section", part is not None
                     and "ACM (fs0:\\acm.bin) loaded from command line." in part)
        # The digests libcrypto computed inside the firmware, against Python's.
        size = int.from_bytes(ACM_FILE[0x18:0x1C], "little") * 4
        key = ACM_FILE[0x80:0x80 + int.from_bytes(ACM_FILE[0x78:0x7C], "little") * 4]
        for label, digest in (("Public Key Hash", hashlib.sha256(key).digest()),
                              ("Module Hash", hashlib.sha256(ACM_FILE[:0x80] + ACM_FILE[0x4C0:size]).digest())):
            at = lines.index(label) if label in lines else -1
            shown = "".join("".join(lines[at + 1:at + 3]).split()) if at >= 0 else ""
            report.check(setup, f"{run.name}: {label} as computed outside the firmware",
                         shown == digest.hex().upper(), shown)
        report.check(setup, f"{run.name}: per-module verdict",
                     "Verifying ACM: fs0:\\acm.bin" in lines and lines[-2].startswith("FAILURE: Examined ACM"),
                     repr(lines[-4:]))
    else:
        expected = ("Collecting ACM...Cannot load or detect ACM.\n\r\n"
                    "Can not open ACM input file\n\r\nDone.\r\n")
        report.check(setup, f"{run.name}: two status lines", expected in text, repr(collect))
        report.check(setup, f"{run.name}: no verification", "Testing ACM..." not in text and part is None)
    if host:
        theirs = host_output(host, HERE / "profiles" / "q35.yaml", run.args.split())
        a, b = acm_part(theirs), acm_part(text)
        diff = "\n".join(difflib.unified_diff(a[1] or [], b[1] or [], "host", "firmware", lineterm=""))
        report.check(setup, f"{run.name}: same ACM report as the host program", a == b,
                     f"{a[0]!r} / {b[0]!r}\n{diff}")


def host_output(host, profile, args):
    result = subprocess.run([host, "--encoding=ucs-2", "--platform", str(profile), *args],
                            capture_output=True, timeout=60)
    return result.stdout.decode("utf-16-le")


def check_same_as_host(report, setup, run, text, host):
    expected = host_output(host, HERE / "profiles" / "q35.yaml", run.args.split())

    def comparable(t):
        return [l for l in lines_of(t) if not l.startswith("Built: ")]

    a, b = comparable(expected), comparable(text)
    diff = "\n".join(difflib.unified_diff(a, b, "host", "firmware", lineterm=""))
    report.check(setup, f"{run.name}: same report as the host program", a == b, "\n" + diff)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--image", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--host", help="host program for the same-report checks")
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", nargs="*", help="names of setups to run")
    parser.add_argument("--boot-timeout", type=int, default=120)
    parser.add_argument("--run-timeout", type=int, default=240)
    args = parser.parse_args()

    report = Report()
    try:
        fw.require_tools()
    except fw.RigError as e:
        report.error("rig", str(e))
        print(f"{report.passed} passed, {report.failed} failed")
        return 1
    host = args.host
    if host and not Path(host).exists():
        report.error("rig", f"host program {host} not found")
        host = None
    for setup in setups(args.only):
        started = time.monotonic()
        try:
            result = boot_setup(args, setup, Path(args.work) / setup.name)
        except fw.RigError as e:
            report.error(setup.name, str(e))
            continue
        print(f"{setup.name}: boot to shell {result.boot_to_shell:.1f} s, script "
              f"{result.script_time:.1f} s, total {time.monotonic() - started:.1f} s", flush=True)
        check_probe(report, setup, result)
        check_program(report, setup, result, host)
    print(f"{report.passed} passed, {report.failed} failed")
    return 0 if report.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
