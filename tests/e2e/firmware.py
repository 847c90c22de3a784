"""Booting EFI programs in QEMU with OVMF and its UEFI Shell.

The mechanics shared by the firmware test rig (run_rig.py) and the firmware
benchmark (bench/efi_bench.py): a FAT volume holding the programs and a
startup.nsh, an optional swtpm TPM, one bounded QEMU run, and the files the
runs left on the volume.
"""

import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

OVMF_CODE = Path("/usr/share/OVMF/OVMF_CODE_4M.fd")
OVMF_VARS = Path("/usr/share/OVMF/OVMF_VARS_4M.fd")

# Text the firmware prints when an exception reaches its default handler.
EXCEPTION_PATTERN = re.compile(r"!!!! X64 Exception Type[^\r\n]*")
# The shell's countdown before it runs startup.nsh.
COUNTDOWN_PATTERN = re.compile(r"Press ESC in \d+ seconds")
DONE_MARKER = "Q64RIG DONE"
# The shell gave up on startup.nsh and sits at its prompt.
SCRIPT_ERROR_PATTERN = re.compile(r"Script Error Status:[^\r\n]*")
STATUS_PATTERN = re.compile(r"Q64RC (\S+) (0x[0-9A-Fa-f]+)")
ANSI_PATTERN = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def _die_with_parent():
    """Runs in each child before exec: the kernel sends it SIGKILL when the
    rig goes away, however the rig ends (a ctest time-out included)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def _terminate_on_sigterm():
    """Turns SIGTERM into an exception so that every finally block (which
    stops QEMU and swtpm) runs."""
    def handler(signum, frame):
        raise SystemExit(f"terminated by signal {signum}")
    signal.signal(signal.SIGTERM, handler)


_terminate_on_sigterm()


class RigError(Exception):
    """A firmware run that did not get to the end, with the reason."""


def require_tools():
    tools = ["qemu-system-x86_64", "mkfs.vfat", "mcopy", "swtpm", "swtpm_setup",
             "tpm2_nvdefine", "tpm2_nvwrite", "tpm2_startup", "tpm2_shutdown"]
    missing = [t for t in tools if shutil.which(t) is None]
    missing += [str(p) for p in (OVMF_CODE, OVMF_VARS) if not p.exists()]
    if missing:
        raise RigError("missing tools or firmware files: " + ", ".join(missing))


def run_tool(args, **kwargs):
    result = subprocess.run(args, capture_output=True, timeout=60, **kwargs)
    if result.returncode != 0:
        raise RigError(f"{args[0]} failed ({result.returncode}): "
                       f"{result.stderr.decode(errors='replace').strip()}")
    return result


@dataclass
class Run:
    """One line of startup.nsh: a program, its arguments, and the file on
    the volume its console output is redirected to (UCS-2)."""
    name: str
    program: str
    args: str = ""

    @property
    def output_file(self):
        return f"{self.name}.txt"


def startup_script(runs):
    lines = ["@echo -off", "fs0:"]
    for run in runs:
        command = f"{run.program} {run.args}".strip()
        lines.append(f"{command} > fs0:\\{run.output_file}")
        lines.append(f"echo Q64RC {run.name} %lasterror%")
    lines += [f"echo {DONE_MARKER}", "reset -s"]
    # The shell reads scripts with CR LF line ends.
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def make_volume(path, files, size_kib=16384):
    """A FAT volume (no partition table) holding files: {name: bytes}."""
    path = Path(path)
    if path.exists():
        path.unlink()
    run_tool(["mkfs.vfat", "-C", str(path), str(size_kib)])
    staging = path.parent / "staging"
    staging.mkdir(exist_ok=True)
    for name, data in files.items():
        source = staging / name
        source.write_bytes(data)
        run_tool(["mcopy", "-o", "-i", str(path), str(source), f"::{name}"])
    shutil.rmtree(staging)


def volume_free_bytes(volume):
    """The bytes free on the volume, as mdir counts them."""
    listing = run_tool(["mdir", "-i", str(volume), "::"]).stdout.decode(errors="replace")
    found = re.search(r"([\d ]+) bytes free", listing)
    if not found:
        raise RigError(f"mdir gave no free space: {listing[-200:]!r}")
    return int(found.group(1).replace(" ", ""))


def fill_volume(volume, leave_bytes, name="FILLER.BIN"):
    """Adds one file so that about leave_bytes stay free on the volume."""
    size = volume_free_bytes(volume) - leave_bytes
    if size <= 0:
        raise RigError(f"the volume has less than {leave_bytes} bytes free already")
    filler = Path(volume).parent / name
    filler.write_bytes(b"\0" * size)
    run_tool(["mcopy", "-o", "-i", str(volume), str(filler), f"::{name}"])
    filler.unlink()


def volume_names(volume, folder=""):
    """The names of the files in a folder of the volume (the root by
    default), without their folder."""
    result = subprocess.run(["mdir", "-b", "-i", str(volume), f"::{folder}"],
                            capture_output=True, timeout=60)
    if result.returncode != 0:
        return []
    lines = result.stdout.decode(errors="replace").splitlines()
    return sorted(line.rstrip("/").rsplit("/", 1)[-1] for line in lines if line.strip())


def copy_folder_out(volume, folder, target):
    """Copies a folder of the volume, whole, to target (a new folder)."""
    run_tool(["mcopy", "-s", "-n", "-i", str(volume), f"::{folder}", str(target)])


def read_volume_file(volume, name):
    """The bytes of a file on the volume, or None when it is not there."""
    target = Path(volume).parent / ("readback-" + name.replace("/", "-"))
    result = subprocess.run(["mcopy", "-n", "-o", "-i", str(volume), f"::{name}", str(target)],
                            capture_output=True, timeout=60)
    if result.returncode != 0:
        return None
    data = target.read_bytes()
    target.unlink()
    return data


def decode_ucs2(data):
    """Text of a file the shell wrote with '>': UCS-2LE after a BOM."""
    if data.startswith(b"\xff\xfe"):
        data = data[2:]
    if len(data) % 2:
        raise RigError("redirected output has an odd number of bytes")
    return data.decode("utf-16-le")


def free_name(directory, stem):
    n = 0
    while (Path(directory) / f"{stem}{n}").exists():
        n += 1
    return Path(directory) / f"{stem}{n}"


class Swtpm:
    """A swtpm TPM (1.2 or 2.0) for one VM, provisioned before boot.

    nv_indices: {index: bytes} defined and written with tpm2-tools (TPM 2.0
    only) with owner and index authorisation, empty passwords.
    device: the QEMU front end, "tpm-tis" or "tpm-crb" (TPM 2.0 only).
    """

    def __init__(self, workdir, tpm2, nv_indices=None, device="tpm-tis"):
        self.dir = Path(workdir)
        self.tpm2 = tpm2
        self.device = device
        self.nv = nv_indices or {}
        self.process = None
        self.ctrl = self.dir / "ctrl.sock"

    def _tpm_args(self):
        return ["--tpm2"] if self.tpm2 else []

    def _provision(self):
        data_sock = self.dir / "prov.sock"
        proc = subprocess.Popen(
            ["swtpm", "socket", *self._tpm_args(), "--tpmstate", f"dir={self.dir}",
             "--server", f"type=unixio,path={data_sock}",
             "--ctrl", f"type=unixio,path={data_sock}.ctrl", "--flags", "not-need-init"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=_die_with_parent)
        try:
            wait_for_path(data_sock, 10, "swtpm (provisioning) socket")
            env = dict(os.environ, TPM2TOOLS_TCTI=f"swtpm:path={data_sock}")
            run_tool(["tpm2_startup", "-c"], env=env)
            for index, contents in self.nv.items():
                blob = self.dir / f"nv-{index:08x}.bin"
                blob.write_bytes(contents)
                run_tool(["tpm2_nvdefine", f"0x{index:08x}", "-C", "o", "-s", str(len(contents)),
                          "-a", "ownerread|ownerwrite|authread|authwrite"], env=env)
                run_tool(["tpm2_nvwrite", f"0x{index:08x}", "-C", "o", "-i", str(blob)], env=env)
            run_tool(["tpm2_shutdown"], env=env)
        finally:
            stop_process(proc)

    def __enter__(self):
        self.dir.mkdir(parents=True, exist_ok=True)
        setup = ["swtpm_setup", "--tpmstate", str(self.dir), "--createek", "--overwrite"]
        if self.tpm2:
            setup += ["--tpm2", "--pcr-banks", "sha256"]
        run_tool(setup)
        if self.tpm2 and self.nv:
            self._provision()
        self.process = subprocess.Popen(
            ["swtpm", "socket", *self._tpm_args(), "--tpmstate", f"dir={self.dir}",
             "--ctrl", f"type=unixio,path={self.ctrl}", "--terminate"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=_die_with_parent)
        wait_for_path(self.ctrl, 10, "swtpm control socket")
        return self

    def __exit__(self, *exc):
        stop_process(self.process)

    def qemu_args(self):
        return ["-chardev", f"socket,id=chrtpm,path={self.ctrl}",
                "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                "-device", f"{self.device},tpmdev=tpm0"]


def wait_for_path(path, seconds, what):
    deadline = time.monotonic() + seconds
    while not Path(path).exists():
        if time.monotonic() > deadline:
            raise RigError(f"{what} did not appear within {seconds} s")
        time.sleep(0.02)


def stop_process(proc, grace=5):
    """Ends a process this module started (its own process group only)."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=grace)
    except (subprocess.TimeoutExpired, ProcessLookupError):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(timeout=grace)


@dataclass
class VmResult:
    serial: str
    debug: str
    statuses: dict
    boot_to_shell: float
    script_time: float
    total: float
    outputs: dict = field(default_factory=dict)


# What QEMU puts in the machine's SMBIOS System Information structure
# (type 1): the identity both programs' JSON reports give as `machine`.
IDENTITY = {"manufacturer": "QUORLIN64 Rig", "product": "Q35 Rig Board", "version": "1.0",
            "serial": "RIG-0042", "uuid": "6a1e5d2c-93b4-4c2f-8e71-0d3a5b9c4f10"}


def identity_mismatch(document, machine):
    """How the JSON report's `machine.data` differs from IDENTITY behind the
    machine's entry point ("" when it does not): the texts as given, the
    UUID in upper case."""
    data = (document.get("machine") or {}).get("data") or {}
    expected = {"EntryPoint": "64-bit" if machine.smbios_64 else "32-bit", "Manufacturer": IDENTITY["manufacturer"], "ProductName": IDENTITY["product"],
                "Version": IDENTITY["version"], "SerialNumber": IDENTITY["serial"],
                "Uuid": IDENTITY["uuid"].upper(), "UuidState": "given", "SystemFound": True}
    got = {key: data.get(key) for key in expected}
    return "" if got == expected else f"{got!r}, expected {expected!r}"


@dataclass
class Machine:
    """A q35 machine under TCG, with the SMBIOS identity IDENTITY."""
    cpus: int = 4
    memory_mib: int = 512
    iommu: bool = False
    cpu_model: str = ""
    tpm: Swtpm = None
    # QEMU's SMBIOS 3.x (64-bit) entry point in place of its 2.x one.
    smbios_64: bool = False
    # The System Information structure's strings and UUID (-smbios type=1).
    identity: dict = field(default_factory=lambda: dict(IDENTITY))
    # The firmware clock's start (-rtc base=...), else the host's time.
    rtc_base: str = ""

    def qemu_args(self):
        machine = "q35,kernel-irqchip=split" if self.iommu else "q35"
        if self.smbios_64:
            machine += ",smbios-entry-point-type=64"
        args = ["-machine", machine, "-accel", "tcg", "-smp", str(self.cpus),
                "-m", str(self.memory_mib)]
        if self.cpu_model:
            args += ["-cpu", self.cpu_model]
        if self.iommu:
            args += ["-device", "intel-iommu,intremap=on"]
        if self.tpm is not None:
            args += self.tpm.qemu_args()
        args += ["-smbios", "type=1," + ",".join(f"{k}={v}" for k, v in self.identity.items())]
        if self.rtc_base:
            args += ["-rtc", f"base={self.rtc_base}"]
        return args


def boot(machine, volume, workdir, boot_timeout=120, run_timeout=300):
    """Boots machine with volume as fs0:, lets startup.nsh run to its
    `reset -s`, and returns what happened. Raises RigError with the reason
    when the shell never came, the firmware took an exception, the script
    did not finish or time ran out. No process outlives the call."""
    workdir = Path(workdir)
    serial_log = workdir / "serial.log"
    debug_log = workdir / "debugcon.log"
    monitor = workdir / "monitor.sock"
    vars_copy = workdir / "OVMF_VARS.fd"
    for p in (serial_log, debug_log, monitor):
        if p.exists():
            p.unlink()
    shutil.copyfile(OVMF_VARS, vars_copy)
    args = ["qemu-system-x86_64", *machine.qemu_args(),
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={OVMF_CODE}",
            "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
            "-drive", f"if=virtio,format=raw,file={volume}",
            "-nic", "none", "-display", "none", "-vga", "none", "-no-reboot",
            "-serial", f"file:{serial_log}",
            "-debugcon", f"file:{debug_log}", "-global", "isa-debugcon.iobase=0x402",
            "-monitor", f"unix:{monitor},server=on,wait=off"]
    qemu_log = workdir / "qemu.log"
    start = time.monotonic()
    with open(qemu_log, "wb") as log:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=_die_with_parent)
    shell_at = None
    try:
        while True:
            now = time.monotonic()
            text = read_text(serial_log)
            fault = EXCEPTION_PATTERN.search(text + read_text(debug_log))
            if fault:
                raise RigError(f"firmware exception: {fault.group(0).strip()}")
            script_error = SCRIPT_ERROR_PATTERN.search(text)
            if script_error:
                raise RigError(f"startup.nsh stopped: {script_error.group(0).strip()}")
            if shell_at is None and COUNTDOWN_PATTERN.search(text):
                shell_at = now
                # Any key but ESC skips the rest of the countdown.
                send_monitor(monitor, "sendkey ret")
            if proc.poll() is not None:
                break
            if shell_at is None and now - start > boot_timeout:
                raise RigError(f"no UEFI Shell prompt within {boot_timeout} s")
            if now - start > boot_timeout + run_timeout:
                raise RigError(f"timeout: the script did not finish within {run_timeout} s")
            time.sleep(0.01)
        end = time.monotonic()
        qemu_output = read_text(qemu_log)
        serial = read_text(serial_log)
        debug = read_text(debug_log)
        fault = EXCEPTION_PATTERN.search(serial + debug)
        if fault:
            raise RigError(f"firmware exception: {fault.group(0).strip()}")
        if shell_at is None:
            raise RigError("QEMU ended before the UEFI Shell prompt: " + qemu_output.strip())
        if DONE_MARKER not in serial:
            raise RigError(f"QEMU ended (status {proc.returncode}) before the script finished: "
                           + qemu_output.strip())
        if proc.returncode != 0:
            raise RigError(f"QEMU exited with status {proc.returncode} after `reset -s`")
        statuses = {m.group(1): int(m.group(2), 16) for m in STATUS_PATTERN.finditer(serial)}
        return VmResult(serial=serial, debug=debug, statuses=statuses,
                        boot_to_shell=shell_at - start, script_time=end - shell_at,
                        total=end - start)
    finally:
        stop_process(proc)
        if monitor.exists():
            monitor.unlink()


def read_text(path):
    try:
        return ANSI_PATTERN.sub("", Path(path).read_bytes().decode("latin-1"))
    except FileNotFoundError:
        return ""


def send_monitor(path, command):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(str(path))
            s.sendall(command.encode() + b"\n")
            time.sleep(0.05)
    except OSError:
        # Without the key press the countdown simply runs out.
        pass
