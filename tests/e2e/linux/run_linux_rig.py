#!/usr/bin/env python3
"""Linux guest rig: `quorlin64 --live` in a Debian kernel booted by QEMU
with OVMF, in the firmware rig's setups (q35; 4 CPUs; no TPM, swtpm TPM 2.0
with provisioned NV, swtpm TPM 1.2; intel-iommu), each on the stock kernel
command line and with iomem=relaxed, and once with lockdown=confidentiality.

Checks: what the live report shows equals what the setup configured
(processors, CPUID, chipset IDs, DMAR, TPM family and NV contents); every
line equals the UEFI program's report of the same setup except the
documented ones (DIFFERING below); a capture of the live run replays to the
same report on the host; the JSON report of the live run is valid, holds
what the setup configured (its machine: the SMBIOS identity QEMU was
given), lists the facts Linux cannot give where the
console says so, and equals the JSON of the host's replay of the capture;
the locked-down kernel is refused with one line
and exit status 5. Prints the guest time of each live -c:A run.

Exit status 0 when every check passed. Prints 'N passed, N failed'.
"""

import argparse
import concurrent.futures
import dataclasses
import difflib
import re
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE))
import firmware as fw  # noqa: E402
import guest  # noqa: E402
import live_json  # noqa: E402
import run_rig as fr  # noqa: E402

LIVE = ["--live", "--encoding=ucs-2"]
CAPTURE_FILE = "/tmp/capture.yaml"
JSON_FILE = "/tmp/report.json"
# The capturing run also writes the JSON report, so that the report and the
# capture its replay reads come from one run.
GUEST_RUNS = [
    guest.GuestRun("all", LIVE + ["-c:A"]),
    guest.GuestRun("capture", LIVE + ["-c:A", "--record", CAPTURE_FILE, "--json", JSON_FILE],
                   files=(CAPTURE_FILE, JSON_FILE)),
    # Another program holds the raw TPM device (as a TPM daemon does).
    guest.GuestRun("busy-tpm", LIVE + ["-c:T"],
                   before="busy=; if [ -e /dev/tpm0 ]; then sleep 600 3<>/dev/tpm0 & busy=$!; "
                          "sleep 1; fi",
                   after='[ -n "$busy" ] && kill $busy; wait'),
    # The kernel takes CPU 3 (APIC ID 3) offline, as echo 0 > .../online does.
    guest.GuestRun("offline-cpu", LIVE + ["-c:P"],
                   before="echo 0 > /sys/devices/system/cpu/cpu3/online 2>/dev/null",
                   after="echo 1 > /sys/devices/system/cpu/cpu3/online 2>/dev/null"),
]
TPM_IN_USE = ("Not available: TPM device /dev/tpm0 (in use by another program); the TPM was "
              "neither read nor checked.")
OFFLINE_CPU3 = "Not available: 1 processor offline (APIC ID 0x3); it was not read."
NO_TIS_DEVICE = ("Not available: TPM TIS registers (no TPM device); ACCESS, VID, DID and RID "
                 "were not read.")
LOCKDOWN_RUNS = [guest.GuestRun("all", LIVE + ["-c:A"])]
KERNEL_LINES = {"stock": "", "relaxed": "iomem=relaxed"}
EXIT_MEMORY_REFUSED = 5

# Lines of the live report that differ from the UEFI program's by design
# (the README's list): the facts Linux user mode cannot give (the TIS
# registers, CR4, GETSEC) and the physical memory the kernel refused.
LIVE_ONLY = [re.compile(p) for p in (
    r"^Not available: ",
    r"^ACCESS, VID, DID, RID += not available$",
    r"^GETSEC\[CAPABILITIES\] += not available$",
)]
UEFI_ONLY = [re.compile(p) for p in (
    r"^ACCESS 0h$",
    r"^\[[057]\] (tpmEstablishment|activeLocality|tpmRegValidSts) +=",
    r"^(VID 0F00h|DID 0F02h|RID 0F04h) +=",
)]
# Without a TPM the UEFI program talks to the empty TIS registers (which
# QEMU answers with 0, so its commands "succeed" and its TPM checks run);
# the live run has no TPM device and says "No TPM present.".
NO_TPM_LIVE = [re.compile(r"^Collecting TPM\.\.\.No TPM present\.$"), re.compile(r"^Done\.$")]
NO_TPM_UEFI = [re.compile(r"^Collecting TPM\.\.\.Done\.$"), re.compile(r"^Testing TPM\.\.\.Done\.$")]
# The emulator's default processor model keeps IA32_BIOS_SIGN_ID as plain
# storage: the UEFI program's write of 0 clears it and it reads 0 there,
# while the kernel reports the revision the model was given.
DEFAULT_MODEL_UEFI = [re.compile(r"^IA32_BIOS_SIGN_ID += 0x0$")]
DEFAULT_MODEL_LIVE = [re.compile(r"^IA32_BIOS_SIGN_ID += 0x[0-9A-F]+$")]


@dataclasses.dataclass
class Setup:
    name: str
    machine: fw.Machine
    tpm: str = ""


SETUPS = [
    Setup("no-tpm", fw.Machine(cpus=4)),
    Setup("tpm2", fw.Machine(cpus=4), tpm="2.0"),
    Setup("tpm12", fw.Machine(cpus=2), tpm="1.2"),
    # Its SMBIOS tables are behind a 64-bit entry point, the others' a 32-bit one.
    Setup("iommu", fw.Machine(cpus=4, iommu=True, cpu_model="Skylake-Client", smbios_64=True)),
]


def with_tpm(setup, workdir, body):
    """Runs body(machine) with the setup's TPM (a fresh swtpm) attached."""
    machine = dataclasses.replace(setup.machine)
    if not setup.tpm:
        return body(machine)
    nv = {0x01800001: fr.NV_PS, 0x01800003: fr.NV_AUX} if setup.tpm == "2.0" else {}
    with fw.Swtpm(Path(workdir) / "tpm", tpm2=setup.tpm == "2.0", nv_indices=nv) as tpm:
        machine.tpm = tpm
        return body(machine)


def uefi_report(args, setup, workdir):
    """The UEFI program's -c:A report of the setup."""
    workdir.mkdir(parents=True, exist_ok=True)
    volume = workdir / "volume.img"
    run = fw.Run("all", "QUORLIN64.efi", "-c:A")
    fw.make_volume(volume, {"QUORLIN64.efi": Path(args.image).read_bytes(),
                            "startup.nsh": fw.startup_script([run])})
    with_tpm(setup, workdir, lambda m: fw.boot(m, volume, workdir, 120, 240))
    data = fw.read_volume_file(volume, run.output_file)
    if data is None:
        raise fw.RigError("the UEFI run left no output file")
    return fw.decode_ucs2(data)


def live_boot(args, kernel, setup, cmdline, runs, workdir):
    workdir.mkdir(parents=True, exist_ok=True)
    initramfs = workdir / "initramfs.gz"
    guest.make_initramfs(initramfs, args.host, kernel[1], runs)

    def attempt():
        return with_tpm(setup, workdir,
                        lambda m: guest.boot(m, kernel[0], initramfs, cmdline, workdir,
                                             args.boot_timeout))

    try:
        return attempt()
    except guest.GuestHang as hang:
        # Under software emulation the guest's second serial port has been
        # seen to stop after a lost interrupt ("No irq handler for vector"),
        # with the program's run already finished. One fresh boot (a new
        # swtpm with the same NV) tells that from a hang of the program,
        # which repeats.
        print(f"RETRY {workdir.parent.name}/{workdir.name}: {hang}", flush=True)
        return attempt()


def comparable(text):
    return [l for l in fr.lines_of(text) if not l.startswith("Built: ")]


def check_configured(report, name, setup, lines, text):
    """The live report against what the rig configured."""
    m = setup.machine
    blocks = fr.processor_blocks(lines)
    report.check(name, f"one CPU record per processor (-smp {m.cpus})",
                 sorted(n for n, _, _ in blocks) == list(range(m.cpus)), repr([b[:2] for b in blocks]))
    report.check(name, "ILP record first, processor 0", bool(blocks) and blocks[0][:2] == (0, "ILP"))
    report.check(name, "one APIC ID per processor", sorted(b[2].get("APIC ID", "") for b in blocks)
                 == sorted(f"0x{i:X}" for i in range(m.cpus)))
    signatures = {b[2].get("CPUID") for b in blocks}
    report.check(name, "one CPUID on every processor", len(signatures) == 1, repr(signatures))
    expected = fr.CPU_MODEL_SIGNATURES.get(m.cpu_model)
    if expected is not None:
        report.check(name, f"CPUID of -cpu {m.cpu_model}", signatures == {f"0x{expected:X}"},
                     repr(signatures))

    def value_of(label):
        return next((l.split("=", 1)[1].strip() for l in lines if l.startswith(label) and "=" in l), None)

    report.check(name, "MCH DID", value_of("MCH DID") == f"0x{fr.Q35_MCH >> 16:X}", value_of("MCH DID"))
    report.check(name, "PCH DID", value_of("PCH DID") == f"0x{fr.Q35_LPC >> 16:X}", value_of("PCH DID"))
    missing = "Collecting IOQ...DMAR table not located." in text
    report.check(name, "DMAR found as configured", missing != m.iommu)
    section = fr.tpm_section(lines)
    if setup.tpm == "2.0":
        report.check(name, "TPM 2.0 section", "AUX Index:" in section)
        for title, data in (("AUX Index:", fr.NV_AUX), ("PS Index:", fr.NV_PS)):
            at = section.index(title) + 1 if title in section else len(section)
            expected_dump = fr.hex_dump(data)
            report.check(name, f"{title} shows the NV contents written before boot",
                         section[at:at + len(expected_dump)] == expected_dump)
    elif setup.tpm == "1.2":
        report.check(name, "TPM 1.2 section", "TPM_CAP_VERSION" in section)
    else:
        report.check(name, "no TPM device: said so", "Collecting TPM...No TPM present." in text)
        report.check(name, "no TPM device: the TIS line says there is none", NO_TIS_DEVICE in lines)


def check_busy_and_offline(report, name, setup, result):
    """The runs with the TPM device held by another program and with a
    processor offline."""
    busy = result.outputs.get("busy-tpm")
    if busy is None:
        report.error(name, "the busy-TPM run left no output")
    else:
        lines = fr.lines_of(busy.stdout.decode("utf-16-le"))
        report.check(name, "busy TPM: exit status 0", busy.status == 0, str(busy.status))
        if setup.tpm == "1.2":
            # Only the raw device: held, so the TPM is in use, not absent.
            report.check(name, "busy TPM: said to be in use", TPM_IN_USE in lines, repr(lines[-12:]))
            report.check(name, "busy TPM: not said to be absent",
                         not any("No TPM present." in l for l in lines))
            report.check(name, "busy TPM: the run reached its verdict",
                         any(l.startswith(("SUCCESS: ", "FAILURE: ", "QEL is disabled")) for l in lines), repr(lines[-6:]))
        elif setup.tpm == "2.0":
            # The resource manager is shared: the raw device's user is no obstacle.
            report.check(name, "busy raw device: the resource manager serves",
                         TPM_IN_USE not in lines and "Collecting TPM...Done." in lines)
        else:
            report.check(name, "no TPM, nothing held: no TPM present",
                         any(l.startswith("Collecting TPM...No TPM present.") for l in lines)
                         and TPM_IN_USE not in lines)
    offline = result.outputs.get("offline-cpu")
    if offline is None:
        report.error(name, "the offline-CPU run left no output")
        return
    lines = fr.lines_of(offline.stdout.decode("utf-16-le"))
    report.check(name, "offline CPU: exit status 0", offline.status == 0, str(offline.status))
    if setup.machine.cpus >= 4:
        report.check(name, "offline CPU: named by its APIC ID", OFFLINE_CPU3 in lines,
                     repr([l for l in lines if l.startswith("Not available")]))
        blocks = fr.processor_blocks(lines)
        report.check(name, f"offline CPU: {setup.machine.cpus - 1} records",
                     len(blocks) == setup.machine.cpus - 1, repr([b[:2] for b in blocks]))
    else:
        report.check(name, "no CPU 3: no processor offline",
                     not any("offline (APIC" in l for l in lines))


def check_against_uefi(report, name, setup, live_text, uefi_text):
    live_only, uefi_only = list(LIVE_ONLY), list(UEFI_ONLY)
    if not setup.tpm:
        live_only += NO_TPM_LIVE
        uefi_only += NO_TPM_UEFI
    if not setup.machine.cpu_model:
        live_only += DEFAULT_MODEL_LIVE
        uefi_only += DEFAULT_MODEL_UEFI
    a, b = comparable(uefi_text), comparable(live_text)
    matcher = difflib.SequenceMatcher(a=a, b=b, autojunk=False)
    unexplained = []
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            continue
        unexplained += ["- " + l for l in a[i1:i2] if l and not any(p.search(l) for p in uefi_only)]
        unexplained += ["+ " + l for l in b[j1:j2] if l and not any(p.search(l) for p in live_only)]
    report.check(name, "every other line as the UEFI program prints it", not unexplained,
                 "\n" + "\n".join(unexplained[:40]))


def check_capture(report, name, args, result, workdir):
    plain, capture = result.outputs.get("all"), result.outputs.get("capture")
    if plain is None or capture is None:
        report.error(name, "capture: a run left no output")
        return
    text = comparable(plain.stdout.decode("utf-16-le"))
    report.check(name, "capture: the report is unchanged",
                 comparable(capture.stdout.decode("utf-16-le")) == text)
    report.check(name, "capture: saved", b"capture saved to" in capture.stderr
                 and capture.files.get(CAPTURE_FILE), capture.stderr.decode(errors="replace"))
    path = workdir / "capture.yaml"
    path.write_bytes(capture.files.get(CAPTURE_FILE, b""))
    replay = subprocess.run([args.host, "--encoding=ucs-2", "--platform", str(path), "-c:A"],
                            capture_output=True, timeout=60)
    report.check(name, "capture: the replay runs", replay.returncode == 0,
                 replay.stderr.decode(errors="replace"))
    b = comparable(replay.stdout.decode("utf-16-le"))
    report.check(name, "capture: the host replay prints the same report", b == text,
                 "\n" + "\n".join(difflib.unified_diff(text, b, "live", "replay", lineterm="")))


def check_live(report, name, setup, result, uefi_text, args, workdir):
    out = result.outputs.get("all")
    if out is None:
        report.error(name, "the live run left no output")
        return
    text = out.stdout.decode("utf-16-le")
    report.check(name, "exit status 0", out.status == 0, f"{out.status}: {out.stderr!r}")
    report.check(name, "nothing on standard error", out.stderr == b"", out.stderr.decode(errors="replace"))
    check_configured(report, name, setup, fr.lines_of(text), text)
    said = [l for l in fr.lines_of(text) if l.startswith("Not available: ")]
    report.check(name, "CR4, GETSEC and the TIS registers said to be not available",
                 [l.split(" ", 3)[2] for l in said[:3]] == ["CR4", "GETSEC", "TPM"], repr(said))
    if uefi_text is not None:
        check_against_uefi(report, name, setup, text, uefi_text)
    check_capture(report, name, args, result, workdir)
    check_busy_and_offline(report, name, setup, result)
    live_json.check_live_json(report, name, setup, result.outputs.get("capture"), args.host, workdir,
                              CAPTURE_FILE, JSON_FILE)
    print(f"{name}: live -c:A took {out.seconds:.2f} s of guest time "
          f"(boot and runs {result.boot_seconds:.1f} s)", flush=True)


def check_lockdown(report, result):
    out = result.outputs.get("all")
    if out is None:
        report.error("lockdown", "the run left no output")
        return
    lines = out.stderr.decode(errors="replace").splitlines()
    report.check("lockdown", f"exit status {EXIT_MEMORY_REFUSED}", out.status == EXIT_MEMORY_REFUSED,
                 str(out.status))
    report.check("lockdown", "one line naming the lockdown", len(lines) == 1
                 and "locked down (confidentiality)" in lines[0], repr(lines))
    report.check("lockdown", "no report", out.stdout == b"", repr(out.stdout[:80]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--image", required=True, help="QUORLIN64.efi, for the reports to compare")
    parser.add_argument("--host", required=True, help="the host program to run in the guest")
    parser.add_argument("--work", required=True)
    parser.add_argument("--cache", required=True, help="where the unpacked kernel is kept")
    parser.add_argument("--only", nargs="*", help="names of setups to run")
    parser.add_argument("--jobs", type=int, default=3, help="boots at a time")
    parser.add_argument("--boot-timeout", type=int, default=150)
    args = parser.parse_args()
    report = fr.Report()
    try:
        guest.require_tools()
        fw.require_tools()
        kernel = guest.unpack_kernel(args.cache)
    except fw.RigError as e:
        report.error("rig", str(e))
        print(f"{report.passed} passed, {report.failed} failed")
        return 1
    work = Path(args.work)
    setups = [s for s in SETUPS if not args.only or s.name in args.only]
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        uefi = {s.name: pool.submit(uefi_report, args, s, work / s.name / "uefi") for s in setups}
        live = {(s.name, k): pool.submit(live_boot, args, kernel, s, line, GUEST_RUNS,
                                         work / s.name / k)
                for s in setups for k, line in KERNEL_LINES.items()}
        lockdown = pool.submit(live_boot, args, kernel, SETUPS[0], "lockdown=confidentiality",
                               LOCKDOWN_RUNS, work / "lockdown")
        for s in setups:
            try:
                uefi_text = uefi[s.name].result()
            except fw.RigError as e:
                report.error(s.name, f"UEFI run: {e}")
                uefi_text = None
            for k in KERNEL_LINES:
                name = f"{s.name}/{k}"
                try:
                    result = live[(s.name, k)].result()
                except fw.RigError as e:
                    report.error(name, str(e))
                    continue
                check_live(report, name, s, result, uefi_text, args, work / s.name / k)
        try:
            check_lockdown(report, lockdown.result())
        except fw.RigError as e:
            report.error("lockdown", str(e))
    print(f"all boots {time.monotonic() - started:.1f} s")
    print(f"{report.passed} passed, {report.failed} failed")
    return 0 if report.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
