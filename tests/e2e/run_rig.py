#!/usr/bin/env python3
"""Firmware test rig: QUORLIN64.efi and the platform probe in QEMU + OVMF.

Each setup is one boot of a q35 machine; its startup.nsh runs every program
line of the setup, each redirected to its own file on the FAT volume, then
`reset -s`. The checks compare what the programs printed with what the rig
configured (processor count, PCI IDs, TPM family and NV contents, DMAR) and
with the host program's report on a profile of the same machine. Every
`-c:A` report of a setup is also saved as a capture and compared whole with
the host program's replay of that capture (REPLAY_COMPARISONS). Each JSON
report (-j:) gives the SMBIOS identity QEMU was given (-smbios type=1) as
its machine, as the replay of the run's capture does.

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
import tpm12_client  # noqa: E402

HERE = Path(__file__).resolve().parent
MARK_IMAGE = HERE.parent.parent / "platforms" / "uefi" / "mark_image.py"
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
# CPUID leaf 1 EAX of QEMU's CPU models under TCG (measured on this rig).
CPU_MODEL_SIGNATURES = {"Skylake-Client": 0x506E3, "Haswell": 0x306C4, "SandyBridge": 0x206A1,
                        "Nehalem": 0x106A3}

# NV contents written with tpm2-tools before boot (sizes the tool reads).
NV_PS = bytes((0x50 + i) & 0xFF for i in range(70))     # 0x01800001
NV_AUX = bytes((0xA0 + 3 * i) & 0xFF for i in range(104))  # 0x01800003
# TPMA_NV of the indices as tpm2_nvdefine made them: OWNERWRITE, AUTHWRITE,
# OWNERREAD, AUTHREAD, and WRITTEN after the write.
NV_ATTRIBUTES = 0x20060006
SECTION_RULE = "*" * 44
VERDICT_RULE = "-" * 44

# The module -a loads; tests/e2e/profiles/q35.yaml offers the same file to the
# host program.
ACM_FILE = (HERE / "profiles" / "acm.bin").read_bytes()
ACM_SECTION_BOX = ["*" * 44, "*                 AC Module                *", "*" * 44]


# The sections a -c:A report prints on these machines, in order: a section
# that goes missing fails the setup, rather than skipping its own checks.
ALL_SECTIONS = ["CPU Information", "Chipset Information", "QEL Registers", "TPM Information",
                "AC Module"]


@dataclass
class AllReport:
    """A -c:A report of a setup: the plain run and the same run saving a
    capture and the JSON report, after `before` (runs that change what the
    program finds).
    tpm_path: how the program reaches the TPM, "firmware" (the TCG or TCG2
    protocol) or "tis" (the registers, once Q64NOTCG.efi removed TCG)."""
    suffix: str = ""
    tpm_path: str = "firmware"
    before: list = field(default_factory=list)

    @property
    def plain(self):
        return fw.Run("all" + self.suffix, "QUORLIN64.efi", "-c:A")

    @property
    def capture_file(self):
        return f"capture{self.suffix}.yaml"

    @property
    def json_file(self):
        return f"capture{self.suffix}.json"

    @property
    def capture(self):
        return fw.Run("capture" + self.suffix, "QUORLIN64.efi",
                      f"-c:A -s:fs0:\\{self.capture_file} -j:fs0:\\{self.json_file}")

    def runs(self):
        return [*self.before, self.plain, self.capture]


@dataclass
class Setup:
    name: str
    machine: fw.Machine
    runs: list
    tpm: str = ""  # "", "2.0" or "1.2"
    facts: dict = field(default_factory=dict)
    reports: list = field(default_factory=lambda: [AllReport()])
    tpm_device: str = "tpm-tis"  # or "tpm-crb" (TPM 2.0)

    def report_of(self, run_name):
        return next((r for r in self.reports if run_name in (r.plain.name, r.capture.name)), None)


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


NOTCG_RUN = fw.Run("notcg", "Q64NOTCG.efi")


def setups(only):
    probe = fw.Run("probe", "Q64PROBE.efi")
    all_setups = [
        Setup("no-tpm", fw.Machine(cpus=4), [probe, *program_runs()]),
        Setup("tpm2", fw.Machine(cpus=4), [probe], tpm="2.0"),
        # The same boot reports twice: through the firmware's TCG protocol,
        # then, once Q64NOTCG.efi removed it, over the TIS registers.
        Setup("tpm12", fw.Machine(cpus=2), [probe], tpm="1.2",
              reports=[AllReport(), AllReport("-tis", "tis", [NOTCG_RUN])]),
        # A TPM 2.0 on the CRB interface, as many machines have it, shares
        # the boot that publishes a DMAR.
        # Its SMBIOS tables are behind a 64-bit entry point, the others' a 32-bit one.
        Setup("iommu-crb", fw.Machine(cpus=4, iommu=True, cpu_model="Skylake-Client", smbios_64=True),
              [probe], tpm="2.0", tpm_device="tpm-crb"),
    ]
    for s in all_setups:
        # no-tpm's program runs hold its plain -c:A run already.
        s.runs += [r for report in s.reports for r in report.runs()
                   if r.name not in {x.name for x in s.runs}]
        s.runs.append(JSON_RUN)
    return [s for s in all_setups if not only or s.name in only]


class Budget:
    """The rig's whole time (--deadline), kept under the test's own
    time-out so that a hang fails here, naming the setup, before the test
    runner kills the rig."""

    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def timeouts(self, args):
        """(boot, run) time-outs for the next boot: the rig's own, cut to
        what is left."""
        left = self.end - time.monotonic()
        if left < 5:
            raise fw.RigError("the rig's time (--deadline) ran out before this boot")
        total = min(args.boot_timeout + args.run_timeout, left)
        boot = min(args.boot_timeout, total)
        return boot, max(total - boot, 1)


BUDGET = Budget(840)


def volume_files(args, runs):
    return {
        "QUORLIN64.efi": Path(args.image).read_bytes(),
        "Q64PROBE.efi": Path(args.probe).read_bytes(),
        "Q64NOTCG.efi": Path(args.notcg).read_bytes(),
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
        tpm = fw.Swtpm(workdir / "tpm", tpm2=setup.tpm == "2.0", nv_indices=nv,
                       device=setup.tpm_device)
        setup.facts["tpm_dir"] = workdir / "tpm"
        setup.facts["host"] = args.host
    if tpm is not None:
        with tpm:
            setup.machine.tpm = tpm
            result = fw.boot(setup.machine, volume, workdir, *BUDGET.timeouts(args))
    else:
        result = fw.boot(setup.machine, volume, workdir, *BUDGET.timeouts(args))
    for run in setup.runs:
        data = fw.read_volume_file(volume, run.output_file)
        result.outputs[run.name] = None if data is None else fw.decode_ucs2(data)
    result.captures = {r.capture_file: fw.read_volume_file(volume, r.capture_file)
                       for r in setup.reports}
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
    if setup.tpm and setup.tpm_device == "tpm-tis":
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
    if NOTCG_RUN in setup.runs:
        text = result.outputs.get(NOTCG_RUN.name) or ""
        report.check(setup.name, "notcg: the TCG protocol uninstalled",
                     result.statuses.get(NOTCG_RUN.name) == 0 and text.startswith("NOTCG uninstalled"),
                     repr(text))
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
            if run.name != JSON_RUN.name:  # -x: check_json_report checks its status
                report.check(setup.name, f"{run.name}: exit status 0", status == 0, repr(status))
            report.check(setup.name, f"{run.name}: colour target found",
                         "Unable to locate procotol" not in text)
            check_sections(report, setup, run.name, text)
            if setup.report_of(run.name) is not None:
                titles = section_titles(lines_of(text))
                report.check(setup.name, f"{run.name}: every section of -c:A", titles == ALL_SECTIONS,
                             repr(titles))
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
        # QEMU's q35 host bridge has revision 0, its ICH9 LPC bridge the A2
        # stepping's revision 2.
        report.check(setup.name, f"{run}: MCH RID", value_of("MCH RID") == "0x0", value_of("MCH RID"))
        report.check(setup.name, f"{run}: PCH RID", value_of("PCH RID") == "0x2", value_of("PCH RID"))
    if "Collecting IOQ..." in text:  # DMAR collection
        # The status line, not the errors list: on QEMU the QEL-disabled
        # verdict leaves the result lists out.
        missing = "Collecting IOQ...DMAR table not located." in text
        report.check(setup.name, f"{run}: DMAR found as configured", missing != setup.machine.iommu)
    if "TPM Information" in text and setup.tpm:  # TPM section, -c:T
        check_tpm(report, setup, run, lines)
    if "Collecting CPU..." in text:
        report.check(setup.name, f"{run}: processors collected", "Collecting CPU...Done." in text)
    if "CPU Information" in text:  # processor section, -c:P
        check_processors(report, setup, run, lines)


def section_titles(lines):
    return [lines[i + 1].strip("* ") for i in range(len(lines) - 2)
            if lines[i] == SECTION_RULE and lines[i + 2] == SECTION_RULE]


def processor_blocks(lines):
    """The processor section's records: (number, role, {label: value}) in
    the order printed; a record starts with its "CPU nn -- ILP/RLP" line."""
    blocks = []
    heading = re.compile(r"^CPU (\d+) -- (ILP|RLP)$")
    for line in lines:
        m = heading.match(line)
        if m:
            blocks.append((int(m.group(1)), m.group(2), {}))
        elif blocks and "=" in line:
            label, value = line.split("=", 1)
            blocks[-1][2].setdefault(label.strip(), value.strip())
        if blocks and (line.startswith(VERDICT_RULE) or line == SECTION_RULE):
            break
    return blocks


def check_processors(report, setup, run, lines):
    m = setup.machine
    blocks = processor_blocks(lines)
    numbers = [n for n, _, _ in blocks]
    # One record per processor QEMU was given (-smp), the ILP's first: the
    # shell runs on the BSP, processor 0 of the MP services.
    report.check(setup.name, f"{run}: one CPU record per processor (-smp {m.cpus})",
                 sorted(numbers) == list(range(m.cpus)), repr(numbers))
    report.check(setup.name, f"{run}: ILP record first, processor 0",
                 bool(blocks) and blocks[0][:2] == (0, "ILP")
                 and [r for _, r, _ in blocks[1:]] == ["RLP"] * (len(blocks) - 1),
                 repr([b[:2] for b in blocks]))
    # The ID register is read 32 bits wide (QEMU's local APIC answers
    # narrower reads with 0): QEMU numbers the processors' APIC IDs 0 to
    # -smp - 1, one each.
    apic_ids = [b[2].get("APIC ID") for b in blocks]
    report.check(setup.name, f"{run}: one APIC ID per processor, 0 to {m.cpus - 1}",
                 sorted(apic_ids, key=lambda v: int(v, 16) if v else -1)
                 == [f"0x{i:X}" for i in range(m.cpus)], repr(apic_ids))
    signatures = {b[2].get("CPUID") for b in blocks}
    report.check(setup.name, f"{run}: one CPUID on every processor", len(signatures) == 1,
                 repr(signatures))
    expected = CPU_MODEL_SIGNATURES.get(m.cpu_model)
    if expected is not None and blocks:
        got = blocks[0][2].get("CPUID")
        report.check(setup.name, f"{run}: ILP CPUID of -cpu {m.cpu_model}", got == f"0x{expected:X}",
                     f"got {got}, expected 0x{expected:X}")
    # No QEMU model offers SMX: GETSEC never ran, so every capability is 0.
    report.check(setup.name, f"{run}: no SMX, no capabilities",
                 all(b[2].get("CPUID.1.ECX[6] (SMX)") == "0" and b[2].get("GETSEC[CAPABILITIES]") == "0x0"
                     for b in blocks), repr([b[2].get("GETSEC[CAPABILITIES]") for b in blocks]))


# ---- the TPM section ----

def hex_dump(data):
    """Lines of the plain hex dump: each byte as "%02X ", one extra blank
    after every eighth byte that has a successor (so a full line that is not
    the last ends in two blanks); an empty dump is one empty line."""
    text = ""
    for i, b in enumerate(data):
        if i and i % 8 == 0:
            text += " "
        if i and i % 16 == 0:
            text += "\n"
        text += f"{b:02X} "
    return text.split("\n")


def tpm_section(lines):
    """The lines of the TPM section, from the line after its header to the
    next section header or verdict rule."""
    try:
        start = next(i for i, l in enumerate(lines) if l.strip("* ") == "TPM Information") + 2
    except StopIteration:
        return []
    end = next((i for i in range(start, len(lines))
                if lines[i] in (SECTION_RULE, VERDICT_RULE)), len(lines))
    return lines[start:end]


def key_line(label, value):
    return f"{label:<44}= {value}"


def tpm12_expected_lines(facts):
    """Key lines of the version and flag blocks the section must show for
    what the independent client read."""
    v = facts.version
    spec_hi, spec_lo, errata = v[6], v[7], v[8]
    revision = {(2, 3): 116, (2, 2): 103, (2, 1): 94, (2, 0): 85, (1, 0): 64}.get((spec_lo, errata), 0)
    vendor = v[9:13]
    chars = "".join(chr(b) for b in vendor if b != 0)
    vendor_size = int.from_bytes(v[13:15], "big")
    expected = [
        key_line("TPM Version", f"{v[2]}.{v[3]}"),
        key_line("Firmware Version", f"{v[4]}.{v[5]}"),
        key_line("Spec Level", f"0x{spec_hi:02X}{spec_lo:02X}"),
        key_line("Errata Revision", f"0x{errata:02X}"),
        key_line("Revision", str(revision)),
        key_line("TPM Vendor ID", vendor.hex().upper() + " " + chars),
        key_line("Vendor Specific Size", f"0x{vendor_size:04X}"),
    ]
    shown = [n for n in tpm12_client.PERMANENT_NAMES if n != "operator"]
    permanent = dict(zip(tpm12_client.PERMANENT_NAMES, facts.permanent[2:]))
    flags = [key_line(n, f"{permanent[n]:X}") for n in shown]
    flags += [key_line(n, f"{b:X}") for n, b in zip(tpm12_client.VOLATILE_NAMES, facts.volatile[2:])]
    return expected, flags, v[15:15 + min(vendor_size, 28)]


def tpm_host_profile(setup, section, tpm12_facts, tpm_path):
    """q35.yaml with a `tpm:` section stating the rig's TPM facts; ACCESS is
    taken from the firmware run (nothing else reports it)."""
    def bit(label):
        line = next((l for l in section if l.startswith(label)), "= 0")
        return int(line.rsplit("=", 1)[1].strip() or "0", 16)
    access = bit("[0] tpmEstablishment") | bit("[5] activeLocality") << 5 | \
        bit("[7] tpmRegValidSts") << 7
    vid, did = SWTPM_TIS_VIDDID & 0xFFFF, SWTPM_TIS_VIDDID >> 16
    rid = int(next((l for l in section if l.startswith("RID 0F04h")), "= 0").rsplit("=", 1)[1], 0)
    if setup.tpm == "1.2":
        protocol = "tcg" if tpm_path == "firmware" else "none"
        tpm = tpm12_client.profile_section(tpm12_facts, access, vid, did, rid, protocol)
    else:
        tpm = (f"tpm:\n  family: '2.0'\n  access: 0x{access:X}\n  vid: 0x{vid:X}\n"
               f"  did: 0x{did:X}\n  rid: 0x{rid:X}\n  nv:\n")
        for index, contents in ((0x01800001, NV_PS), (0x01800003, NV_AUX)):
            tpm += (f"    - index: 0x{index:08X}\n      attributes: 0x{NV_ATTRIBUTES:08X}\n"
                    f"      hex: '{contents.hex(' ')}'\n")
    # The profile is written elsewhere: its file references must stay
    # those of the rig's profile folder.
    base = (HERE / "profiles" / "q35.yaml").read_text()
    base = re.sub(r"(?m)^(\s*source:\s*)(?!/)(\S+)",
                  lambda m: m.group(1) + str(HERE / "profiles" / m.group(2)), base)
    return base + "\n" + tpm


def check_tpm(report, setup, run, lines):
    name = setup.name
    section = tpm_section(lines)
    tpm_path = setup.report_of(run).tpm_path if setup.report_of(run) else "firmware"
    vid = next((l for l in section if l.startswith("VID 0F00h")), "")
    did = next((l for l in section if l.startswith("DID 0F02h")), "")
    if setup.tpm_device == "tpm-tis":
        report.check(name, f"{run}: TIS VID", vid == key_line("VID 0F00h", f"0x{SWTPM_TIS_VIDDID & 0xFFFF:X}"), vid)
        report.check(name, f"{run}: TIS DID", did == key_line("DID 0F02h", f"0x{SWTPM_TIS_VIDDID >> 16:X}"), did)
    tpm12 = "TPM_CAP_VERSION" in section
    report.check(name, f"{run}: TPM family {setup.tpm}", tpm12 == (setup.tpm == "1.2")
                 and ("AUX Index:" in section) == (setup.tpm == "2.0"))

    def block_after(title, count):
        i = section.index(title) + 1 if title in section else len(section)
        return section[i:i + count]

    facts = None
    if setup.tpm == "2.0":
        # The contents tpm2-tools wrote before boot, every byte the tool reads.
        for title, data in (("AUX Index:", NV_AUX), ("PS Index:", NV_PS)):
            expected = hex_dump(data)
            got = block_after(title, len(expected))
            report.check(name, f"{run}: {title} shows the NV contents written before boot",
                         got == expected, f"\n{got}\nexpected\n{expected}")
    else:
        try:
            facts = tpm12_client.query(setup.facts["tpm_dir"], setup.facts["tpm_dir"].parent)
        except fw.RigError as e:
            report.error(name, f"{run}: independent TPM 1.2 query: {e}")
            return
        version, flags, vendor = tpm12_expected_lines(facts)
        got = block_after("TPM_CAP_VERSION", 1 + len(version))[1:]
        report.check(name, f"{run}: version block as the TPM reports it", got == version,
                     "\n".join(difflib.unified_diff(version, got, "tpm", "section", lineterm="")))
        dump = block_after("Vendor Specific information:", len(hex_dump(vendor)))
        report.check(name, f"{run}: vendor-specific bytes", dump == hex_dump(vendor), repr(dump))
        shown = [l for l in section if any(l.startswith(f"{n:<44}=") for n in
                 tpm12_client.PERMANENT_NAMES + tpm12_client.VOLATILE_NAMES)]
        report.check(name, f"{run}: flags as the TPM reports them", shown == flags,
                     "\n".join(difflib.unified_diff(flags, shown, "tpm", "section", lineterm="")))
    host = setup.facts.get("host")
    # A profile's TPM is a TIS model: on a CRB interface (whose LOC_STATE
    # ignores the ACCESS write and whose data buffer lies under VID and DID)
    # only the replay of the run's own capture can print the same section.
    if host and Path(host).exists() and setup.tpm_device == "tpm-tis":
        profile = setup.facts["tpm_dir"].parent / "tpm-host.yaml"
        profile.write_text(tpm_host_profile(setup, section, facts, tpm_path))
        # The same command line, so the section is followed by what follows
        # it on the firmware.
        args = next(r.args for r in setup.runs if r.name == run).split()
        # Its source: paths lead into the rig's profile folder, outside its own.
        expected = tpm_section(lines_of(host_output(host, profile, ["--source-anywhere", *args])))
        report.check(name, f"{run}: host program prints the same TPM section", expected == section,
                     "\n" + "\n".join(difflib.unified_diff(expected, section, "host", "firmware",
                                                           lineterm="")))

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


# ---- capture and replay ----

CAPTURE_SAVED = re.compile(r"^Capture saved to fs0:\\(\S+) \((\d+) bytes\)\.$")


def without_built(text):
    return [l for l in lines_of(text) if not l.startswith("Built: ")]


def compare_console(report, setup, label, firmware_lines, capture_path, host):
    """The host program's console report on the capture, against the
    firmware's, line by line."""
    replay = subprocess.run([host, "--encoding=ucs-2", "--platform", str(capture_path), "-c:A"],
                            capture_output=True, timeout=60)
    report.check(setup.name, f"{label}: the replay runs", replay.returncode == 0,
                 replay.stderr.decode(errors="replace"))
    b = without_built(replay.stdout.decode("utf-16-le"))
    diff = "\n".join(difflib.unified_diff(firmware_lines, b, "firmware", "replay", lineterm=""))
    report.check(setup.name, f"{label}: the host replay prints the same report",
                 b == firmware_lines, "\n" + diff)


# Each takes (report, setup, label, the firmware report's lines without the
# Built line, the capture file, the host program) and checks one rendering
# of the replay against the firmware run.
REPLAY_COMPARISONS = [compare_console]


def check_capture_replay(report, setup, result, host, workdir):
    for all_report in setup.reports:
        check_one_capture(report, setup, all_report, result, host, workdir)


def check_one_capture(report, setup, all_report, result, host, workdir):
    """A -c:A run that saves a capture prints the report the same run prints
    without one; the host program replaying the capture prints it too."""
    label = all_report.capture.name
    text = result.outputs.get(label)
    plain = result.outputs.get(all_report.plain.name)
    data = result.captures.get(all_report.capture_file)
    if text is None or data is None:
        report.error(setup.name, f"{label}: no output or no capture file")
        return
    # The line saying where the JSON report went is check_json_report's.
    lines = [l for l in without_built(text) if not JSON_SAVED.match(l)]
    # The report, then the line that says where the capture went.
    saved = CAPTURE_SAVED.match(lines[-2]) if len(lines) >= 2 and lines[-1] == "" else None
    report.check(setup.name, f"{label}: saved, with its size", saved is not None
                 and saved.group(1) == all_report.capture_file and int(saved.group(2)) == len(data),
                 repr(lines[-3:]) + f" {len(data)} bytes")
    report_lines = lines[:-2] + [""] if saved else lines
    if plain is not None:
        a = without_built(plain)
        diff = "\n".join(difflib.unified_diff(a, report_lines, "plain", "capturing", lineterm=""))
        report.check(setup.name, f"{label}: the report is unchanged", a == report_lines, "\n" + diff)
    if all_report.tpm_path == "tis":
        # Every TPM command went over the registers, none through firmware.
        capture = data.decode(errors="replace")
        report.check(setup.name, f"{label}: TPM commands on the TIS only",
                     "firmware-protocol: none" in capture and "- path: tis" in capture
                     and "- path: tcg" not in capture)
    print(f"{setup.name}: {label} of -c:A is {len(data)} bytes", flush=True)
    if not host:
        return
    path = workdir / all_report.capture_file
    path.write_bytes(data)
    for compare in REPLAY_COMPARISONS:
        compare(report, setup, label, report_lines, path, host)


def check_images(report, args):
    """The images booted are those the build marked NX-compatible."""
    for image in (args.image, args.probe, args.notcg):
        checked = subprocess.run([sys.executable, str(MARK_IMAGE), "--check", image],
                                 capture_output=True, timeout=60)
        report.check("rig", f"{Path(image).name} marked NX-compatible, no symbol table",
                     checked.returncode == 0, checked.stderr.decode(errors="replace").strip())


# ---- the JSON report ----

JSON_FILE = "report.json"
JSON_CAPTURE_FILE = "jsoncap.yaml"
JSON_RUN = fw.Run("json", "QUORLIN64.efi",
                  f"-c:A -x -j:fs0:\\{JSON_FILE} -s:fs0:\\{JSON_CAPTURE_FILE}")
JSON_SAVED = re.compile(r"^JSON report saved to fs0:\\(\S+) \((\d+) bytes\)\.$")
JSON_VERDICT_STATUS = {"success": 0, "failure": 10, "disabled": 11, "launched": 12, None: 13}
BUILD_STAMP = re.compile(rb'("build": \{\n\s*"date": )"[^"]*"(,\n\s*"time": )"[^"]*"')
# How the JSON report names the way to the TPM: the firmware protocol of the
# TPM's family, or the registers once Q64NOTCG.efi removed the protocol.
JSON_TPM_PATH = {("firmware", "2.0"): "tcg2", ("firmware", "1.2"): "tcg", ("tis", "1.2"): "tis"}


def without_build_stamp(data):
    return BUILD_STAMP.sub(rb'\1""\2""', data)


def json_reports(setup):
    """(run, its JSON file, its capture file, how it reaches the TPM) for
    every -c:A run of the setup that writes the JSON report: the capturing
    run of each report, and the -x run that ends the script."""
    reports = [(r.capture, r.json_file, r.capture_file, r.tpm_path) for r in setup.reports] + [
        (JSON_RUN, JSON_FILE, JSON_CAPTURE_FILE, setup.reports[-1].tpm_path)]
    # A later run must not overwrite an earlier run's files on the volume.
    assert len({f for r in reports for f in r[1:3]}) == 2 * len(reports), reports
    return reports


def check_json_report(report, setup, result, host, workdir):
    for run, json_file, capture_file, tpm_path in json_reports(setup):
        check_one_json(report, setup, result, host, workdir, run, json_file, capture_file, tpm_path)


def check_one_json(report, setup, result, host, workdir, run, json_file, capture_file, tpm_path):
    """The JSON report QUORLIN64.efi writes (-j:) is valid, says where it went,
    names the TPM path the run took, ends the program with its verdict's
    status (-x, where given), and equals byte for byte (apart from the build
    stamp) the report of the host program's replay of the same run's
    capture."""
    import json
    try:
        import jsonschema
    except ImportError:
        report.error(setup.name, "json: missing python3-jsonschema")
        return
    label = f"{run.name} json"
    text = result.outputs.get(run.name)
    volume = workdir / "volume.img"
    data = fw.read_volume_file(volume, json_file)
    capture = fw.read_volume_file(volume, capture_file)
    if text is None or data is None or capture is None:
        report.error(setup.name, f"{label}: no output, report or capture file")
        return
    saved = [m for m in map(JSON_SAVED.match, lines_of(text)) if m]
    report.check(setup.name, f"{label}: the saved line gives the file's size",
                 len(saved) == 1 and saved[0].group(1) == json_file
                 and int(saved[0].group(2)) == len(data), repr([m.group(0) for m in saved]))
    document = json.loads(data)
    schema = json.loads((HERE.parent.parent / "docs" / "report.schema.json").read_text())
    errors = [e.message for e in jsonschema.Draft7Validator(schema).iter_errors(document)]
    report.check(setup.name, f"{label}: the report matches its schema", not errors, "; ".join(errors[:3]))
    if not errors:
        mismatch = fw.identity_mismatch(document, setup.machine)
        report.check(setup.name, f"{label}: machine as QEMU's -smbios type=1 gave it", not mismatch,
                     mismatch)
    if setup.tpm and not errors:
        tpm = document["sections"]["tpm"]["data"] or {}
        expected = JSON_TPM_PATH.get((tpm_path, setup.tpm))
        report.check(setup.name, f"{label}: TPM {setup.tpm} on the path the run took",
                     (tpm.get("Family"), tpm.get("Path")) == (setup.tpm, expected),
                     repr((tpm.get("Family"), tpm.get("Path"))))
    if "-x" in run.args.split():
        report.check(setup.name, f"{label}: -x ends with the verdict's status",
                     result.statuses.get(run.name) == JSON_VERDICT_STATUS.get(document.get("verdict")),
                     f"{result.statuses.get(run.name)} for {document.get('verdict')}")
    if not host:
        return
    path = workdir / f"json-{capture_file}"
    path.write_bytes(capture)
    replayed = workdir / f"replay-{json_file}"
    if replayed.exists():
        replayed.unlink()
    replay = subprocess.run([host, "--platform", str(path), "--json", str(replayed), "-c:A"],
                            capture_output=True, timeout=60)
    if replay.returncode != 0 or not replayed.exists():
        report.error(setup.name, f"{label}: the replay failed: " + replay.stderr.decode(errors="replace"))
        return
    a = without_build_stamp(data)
    b = without_build_stamp(replayed.read_bytes())
    report.check(setup.name, f"{label}: the replay gives the same machine",
                 json.loads(b).get("machine") == document.get("machine"))
    diff = "\n".join(difflib.unified_diff(a.decode().splitlines(), b.decode().splitlines(),
                                          "firmware", "replay", lineterm=""))
    report.check(setup.name, f"{label}: the replay writes the same report", a == b, "\n" + diff)


# ---- saving on a nearly full volume ----

# The status a refused command line ends with (EFI_INVALID_PARAMETER), and
# with -x the status of a run without a verdict.
# The shell's %lasterror% shows an EFI error without its top bit.
EFI_INVALID_PARAMETER = 0x2
NO_VERDICT_STATUS = 13
# A report (about 10 KB) fits in what stays free, a capture (about 350 KB) does not.
SAVE_FREE_BYTES = 100 * 1024
OLD_FILES = {"old.yaml": b"# a capture an earlier run saved\n" * 64,
             "old.json": b'{"saved": "by an earlier run"}\n' * 64}


@dataclass
class SaveCase:
    """One run of the nearly full volume: its arguments, the last line it
    must print (the whole output when it is refused), its status, and what
    must be on the volume afterwards ({name: bytes, None for absent, or
    "report" for the report the run says it saved})."""
    name: str
    args: str
    last_line: str
    status: int = 0
    refused: bool = False
    files: dict = field(default_factory=dict)


SAVE_CASES = [
    # An old capture survives a save that does not fit; a new name is not made.
    SaveCase("keepcap", r"-s:fs0:\old.yaml", r"Capture not saved to fs0:\old.yaml.",
             files={"old.yaml": OLD_FILES["old.yaml"]}),
    SaveCase("newcap", r"-s:fs0:\new.yaml", r"Capture not saved to fs0:\new.yaml.",
             files={"new.yaml": None}),
    # What fits is saved, on a new name and over an old file.
    SaveCase("newjson", r"-j:fs0:\new.json", r"JSON report saved to fs0:\new.json",
             files={"new.json": "report"}),
    SaveCase("replacejson", r"-j:fs0:\old.json", r"JSON report saved to fs0:\old.json",
             files={"old.json": "report"}),
    # Refused before anything runs.
    SaveCase("samefile", r"-j:fs0:\same.json -s:FS0:\SAME.JSON",
             r"-j: and -s: name one file (FS0:\SAME.JSON); nothing was run.",
             EFI_INVALID_PARAMETER, True, {"same.json": None}),
    SaveCase("nojsonname", "-j:", "No file name after -j:; nothing was run.",
             EFI_INVALID_PARAMETER, True),
    SaveCase("nocapname", "-x -s:", "No file name after -s:; nothing was run.",
             NO_VERDICT_STATUS, True),
    SaveCase("nofolder", "-o:", "No folder name after -o:; nothing was run.",
             EFI_INVALID_PARAMETER, True),
]


def check_saves(report, args, work):
    """-s: and -j: on a small FAT volume with about 100 KiB free: a save
    that does not fit keeps the old file and makes no new one, and no
    temporary or backup file stays behind."""
    name = "nearly-full"
    workdir = work / name
    workdir.mkdir(parents=True, exist_ok=True)
    volume = workdir / "volume.img"
    runs = [fw.Run(c.name, "QUORLIN64.efi", c.args) for c in SAVE_CASES]
    files = {"QUORLIN64.efi": Path(args.image).read_bytes(), "startup.nsh": fw.startup_script(runs),
             **OLD_FILES}
    try:
        fw.make_volume(volume, files, size_kib=1024)
        fw.fill_volume(volume, SAVE_FREE_BYTES)
        result = fw.boot(fw.Machine(cpus=2), volume, workdir, *BUDGET.timeouts(args))
    except fw.RigError as e:
        report.error(name, str(e))
        return
    print(f"{name}: boot to shell {result.boot_to_shell:.1f} s, script {result.script_time:.1f} s",
          flush=True)
    for case in SAVE_CASES:
        data = fw.read_volume_file(volume, f"{case.name}.txt")
        text = fw.decode_ucs2(data) if data is not None else ""
        lines = lines_of(text)
        status = result.statuses.get(case.name)
        report.check(name, f"{case.name}: exit status", status == case.status, repr(status))
        if case.refused:
            report.check(name, f"{case.name}: one line, nothing run",
                         text == case.last_line + "\r\n", repr(text[:200]))
        else:
            last = lines[-2] if len(lines) >= 2 and lines[-1] == "" else ""
            report.check(name, f"{case.name}: the line after the report", last.startswith(case.last_line)
                         and STARS in text, repr(last))
        for file, expected in case.files.items():
            got = fw.read_volume_file(volume, file)
            if expected == "report":
                saved = JSON_SAVED.match(lines[-2]) if len(lines) >= 2 else None
                ok = (saved is not None and got is not None and int(saved.group(2)) == len(got)
                      and got.startswith(b"{") and b'"schema"' in got)
                report.check(name, f"{case.name}: {file} holds the whole new report", ok,
                             f"{len(got or b'')} bytes")
            elif expected is None:
                report.check(name, f"{case.name}: no {file} made", got is None, f"{len(got or b'')} bytes")
            else:
                report.check(name, f"{case.name}: {file} kept as it was", got == expected,
                             f"{len(got or b'')} bytes")
    left = [n for n in fw.volume_names(volume) if ".q64new" in n.lower() or ".q64old" in n.lower()]
    report.check(name, "no temporary or backup file left", not left, repr(left))


# ---- one stick for many machines ----

FLEET_A = dict(fw.IDENTITY, serial="RIG/A 01", uuid="0f5c1b2a-7d3e-4a61-9b08-c2e4f6a81d35")
FLEET_A_STEM = "RIG_A_01"
# No serial: the names come from the UUID.
FLEET_B = {k: v for k, v in fw.IDENTITY.items() if k != "serial"}
FLEET_B["uuid"] = "b7d04e19-3c52-4f8a-a6e0-5d91c3f72b84"
# Boot A's clock starts at 09:05:00; every name -o: could make in its first
# two minutes is taken in busy\, so it must count on.
FLEET_CLOCK = "2026-03-07T09:05:00"
FLEET_TAKEN = [f"{FLEET_A_STEM}-20260307-09{m:02d}{sec:02d}.json" for m in (5, 6) for sec in range(60)]


def fleet_boot(workdir, volume, identity, script_text, args, rtc_base=""):
    script = Path(workdir) / "startup.nsh"
    script.write_bytes(script_text)
    fw.run_tool(["mcopy", "-o", "-i", str(volume), str(script), "::startup.nsh"])
    machine = fw.Machine(cpus=2, identity=identity, rtc_base=rtc_base)
    return fw.boot(machine, volume, workdir, *BUDGET.timeouts(args))


EXAMPLE_SCRIPT = HERE.parent.parent / "examples" / "startup.nsh"


def example_script():
    """examples/startup.nsh byte for byte as a user copies it from the
    checkout (LF line ends), with the rig's end marker before its closing
    `reset -s`."""
    text = EXAMPLE_SCRIPT.read_bytes()
    if not text.endswith(b"\nreset -s\n"):
        raise fw.RigError("examples/startup.nsh does not end with `reset -s`")
    return text[:-len(b"reset -s\n")] + f"echo {fw.DONE_MARKER}\n".encode() + b"reset -s\n"


def check_fleet(report, args, work, host):
    """Two machines with their own SMBIOS identities save with -o: into one
    folder of one volume (the second through examples/startup.nsh); one
    --summarize of that folder lists both."""
    import json
    name = "fleet"
    workdir = work / name
    workdir.mkdir(parents=True, exist_ok=True)
    volume = workdir / "volume.img"
    runs_a = [fw.Run("fleet-busy", "QUORLIN64.efi", r"-o:fs0:\busy"),
              fw.Run("fleet-a", "QUORLIN64.efi", r"-o:fs0:\reports")]
    try:
        fw.make_volume(volume, {"QUORLIN64.efi": Path(args.image).read_bytes()})
        taken = workdir / "taken"
        taken.mkdir(exist_ok=True)
        for file in FLEET_TAKEN:
            (taken / file).write_bytes(b"{}\n")
        fw.run_tool(["mmd", "-i", str(volume), "::busy"])
        fw.run_tool(["mcopy", "-i", str(volume), *[str(taken / f) for f in FLEET_TAKEN], "::busy/"])
        results = [fleet_boot(workdir, volume, FLEET_A, fw.startup_script(runs_a), args, FLEET_CLOCK),
                   fleet_boot(workdir, volume, FLEET_B, example_script(), args)]
    except fw.RigError as e:
        report.error(name, str(e))
        return
    for result in results:
        print(f"{name}: boot to shell {result.boot_to_shell:.1f} s, script {result.script_time:.1f} s",
              flush=True)
    outputs = {r.name: fw.decode_ucs2(fw.read_volume_file(volume, r.output_file) or b"")
               for r in runs_a}

    def saved_names(run):
        return re.findall(r"^(?:JSON report|Capture) saved to fs0:\\\w+\\(\S+) \(\d+ bytes\)\.$",
                          outputs[run].replace("\r\n", "\n"), re.M)

    busy = saved_names("fleet-busy")
    counted = re.compile(rf"^{FLEET_A_STEM}-20260307-090[56]\d\d-2\.(json|yaml)$")
    report.check(name, "busy: the next free name, the same for report and capture",
                 len(busy) == 2 and all(counted.match(n) for n in busy)
                 and busy[0][:-5] == busy[1][:-5], repr(busy))
    kept = all(fw.read_volume_file(volume, f"busy/{f}") == b"{}\n" for f in FLEET_TAKEN[:3])
    names = fw.volume_names(volume, "busy")
    report.check(name, "busy: every earlier file kept",
                 kept and all(f in names for f in FLEET_TAKEN), f"{len(names)} names")
    report.check(name, "fleet-a: the names it printed", sorted(n[-4:] for n in saved_names("fleet-a"))
                 == ["json", "yaml"], repr(outputs["fleet-a"][-300:]))
    # Each machine's report and capture, one stem each: the serial made
    # safe for FAT, or the UUID where there is no serial.
    in_folder = fw.volume_names(volume, "reports")
    stems = {}
    for stem in (FLEET_A_STEM, FLEET_B["uuid"].upper()):
        pattern = re.compile(rf"^({re.escape(stem)}-\d{{8}}-\d{{6}})\.(json|yaml)$")
        found = [m for m in map(pattern.match, in_folder) if m]
        stems[stem] = sorted(m.group(2) for m in found) == ["json", "yaml"] and found[0].group(1) == found[1].group(1)
    report.check(name, "reports: each machine's report and capture under its identity and the clock",
                 all(stems.values()) and len(in_folder) == 4, repr(in_folder))
    if not host:
        return
    folder = workdir / "reports"
    if folder.exists():
        import shutil
        shutil.rmtree(folder)
    try:
        fw.copy_folder_out(volume, "reports", folder)
    except fw.RigError as e:
        report.error(name, str(e))
        return
    summary_json = workdir / "summary.json"
    summary = subprocess.run([host, "--summarize", str(folder), "--json", str(summary_json)],
                             capture_output=True, timeout=120)
    rows = json.loads(summary_json.read_text())["rows"] if summary.returncode == 0 else []
    # The summary names a machine by its identity (and tells rows of one
    # machine apart by their file's stem, in brackets).
    machines = sorted({row["machine"].split(" (")[0] for row in rows})
    expected = sorted([FLEET_A["serial"], FLEET_B["uuid"].upper()])
    report.check(name, "one summary of the folder lists both machines",
                 machines == expected and all(row["verdict"] != "unreadable" for row in rows),
                 f"{machines} {summary.stderr.decode(errors='replace')}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--image", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--notcg", required=True, help="Q64NOTCG.efi")
    parser.add_argument("--host", help="host program for the same-report checks")
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", nargs="*", help="names of setups to run")
    parser.add_argument("--boot-timeout", type=int, default=60,
                        help="seconds from power-on to the shell's prompt")
    parser.add_argument("--run-timeout", type=int, default=180,
                        help="seconds for one boot's startup.nsh")
    parser.add_argument("--deadline", type=int, default=840,
                        help="seconds for the whole rig (below the test's time-out)")
    args = parser.parse_args()
    global BUDGET
    BUDGET = Budget(args.deadline)

    report = Report()
    try:
        fw.require_tools()
    except fw.RigError as e:
        report.error("rig", str(e))
        print(f"{report.passed} passed, {report.failed} failed")
        return 1
    check_images(report, args)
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
        check_capture_replay(report, setup, result, host, Path(args.work) / setup.name)
        check_json_report(report, setup, result, host, Path(args.work) / setup.name)
    if not args.only or "nearly-full" in args.only:
        check_saves(report, args, Path(args.work))
    if not args.only or "fleet" in args.only:
        check_fleet(report, args, Path(args.work), host)
    print(f"{report.passed} passed, {report.failed} failed")
    return 0 if report.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
