"""A Linux guest for the live backend: the Debian kernel unpacked from its
package (never installed on the host), a busybox initramfs holding the
host program and the kernel's msr module, booted by QEMU with OVMF
(direct kernel boot).

The guest's /init runs every run of the boot one after another and writes
each run's standard output, standard error, exit status and the files it
was asked for, base64-coded, to the second serial port (a plain file on the
host), then powers off.
"""

import base64
import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import firmware as fw  # noqa: E402

BUSYBOX = Path("/bin/busybox")
KERNEL_META = "linux-image-amd64"
RUN_PATTERN = re.compile(
    r"Q64BEGIN (\S+) (\d+) ([\d.]+) ([\d.]+)\r?\n(.*?)Q64ERR\r?\n(.*?)(Q64FILE .*?)?Q64END \1",
    re.S)
FILE_PATTERN = re.compile(r"Q64FILE (\S+) ([01])\r?\n(.*?)(?=Q64FILE |\Z)", re.S)


@dataclass
class GuestRun:
    """One program run in the guest: quorlin64 with args; files are files
    the run writes whose bytes come back too."""
    name: str
    args: list
    files: tuple = ()
    before: str = ""  # shell lines the guest runs before the program
    after: str = ""   # and after it


@dataclass
class RunOutput:
    status: int
    seconds: float  # guest time, from /proc/uptime (10 ms steps)
    stdout: bytes
    stderr: bytes
    files: dict  # path -> bytes, for each of the run's files it left


@dataclass
class GuestResult:
    outputs: dict = field(default_factory=dict)
    boot_seconds: float = 0.0
    console: str = ""


def kernel_package():
    """The versioned kernel package the meta package depends on."""
    result = fw.run_tool(["apt-cache", "depends", KERNEL_META])
    for line in result.stdout.decode().splitlines():
        m = re.match(r"\s*Depends: (linux-image-\S+)", line)
        if m:
            return m.group(1)
    raise fw.RigError(f"apt-cache names no kernel package for {KERNEL_META}")


def unpack_kernel(cache):
    """(vmlinuz, msr.ko) from the Debian kernel package, downloaded once
    into cache with apt-get download and unpacked with dpkg -x."""
    cache = Path(cache)
    cache.mkdir(parents=True, exist_ok=True)
    tree = cache / "kernel"
    found = _kernel_files(tree)
    if found:
        return found
    for tool in ("apt-get", "apt-cache", "dpkg"):
        if shutil.which(tool) is None:
            raise fw.RigError(f"missing tool: {tool}")
    package = kernel_package()
    for old in cache.glob("*.deb"):
        old.unlink()
    result = subprocess.run(["apt-get", "download", package], cwd=cache, capture_output=True,
                            timeout=600)
    debs = list(cache.glob(f"{package}_*.deb"))
    if result.returncode != 0 or not debs:
        raise fw.RigError(f"apt-get download {package} failed: "
                          + result.stderr.decode(errors="replace").strip())
    unpacked = cache / "unpacked"
    for folder in (tree, unpacked):
        if folder.exists():
            shutil.rmtree(folder)
    fw.run_tool(["dpkg", "-x", str(debs[0]), str(unpacked)])
    debs[0].unlink()
    found = _kernel_files(unpacked)
    if not found:
        raise fw.RigError(f"{package} holds no vmlinuz or no msr.ko")
    # Only the kernel and the module are kept (the package unpacks to
    # several hundred MB of modules).
    for path in found:
        target = tree / path.relative_to(unpacked)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.move(str(path), str(target))
    shutil.rmtree(unpacked)
    return _kernel_files(tree)


def _kernel_files(tree):
    kernels = sorted(tree.glob("boot/vmlinuz-*"))
    modules = sorted(tree.glob("lib/modules/*/kernel/arch/x86/kernel/msr.ko"))
    if kernels and modules:
        return kernels[0], modules[0]
    return None


def _cpio_newc(entries):
    """A newc cpio archive of entries: (name, mode, bytes or link target)."""
    out = io.BytesIO()
    for inode, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], start=1):
        data = data.encode() if isinstance(data, str) else data
        encoded = name.encode() + b"\0"
        header = "070701" + "".join(f"{v:08X}" for v in (
            inode, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0))
        out.write(header.encode() + encoded)
        out.write(b"\0" * (-(110 + len(encoded)) % 4))
        out.write(data)
        out.write(b"\0" * (-len(data) % 4))
    return out.getvalue()


def _shared_libraries(program):
    """The loader and libraries program needs, as ldd lists them."""
    result = fw.run_tool(["ldd", str(program)])
    paths = []
    for line in result.stdout.decode().splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            paths.append(Path(m.group(1)))
    return paths


def _init_script(runs):
    lines = [
        "#!/bin/busybox sh",
        "/bin/busybox --install -s /bin",
        "export PATH=/bin",
        "mount -t proc proc /proc",
        "mount -t sysfs sysfs /sys",
        "mount -t devtmpfs devtmpfs /dev",
        "mount -t securityfs securityfs /sys/kernel/security 2>/dev/null",
        "insmod /lib/msr.ko",
        "out=/dev/ttyS1",
        "cd /tmp",
    ]
    for run in runs:
        args = " ".join(_quote(a) for a in run.args)
        lines += [
            *(f"rm -f {_quote(f)}" for f in run.files),
            *([run.before] if run.before else []),
            "t0=$(cut -d' ' -f1 /proc/uptime)",
            # CPU 0 starts each run, as the UEFI Shell runs on the BSP.
            f"taskset 1 /quorlin64 {args} >/tmp/stdout 2>/tmp/stderr",
            "rc=$?",
            "t1=$(cut -d' ' -f1 /proc/uptime)",
            *([run.after] if run.after else []),
            f"echo \"Q64BEGIN {run.name} $rc $t0 $t1\" >$out",
            "base64 /tmp/stdout >$out",
            "echo Q64ERR >$out",
            "base64 /tmp/stderr >$out",
        ]
        for f in run.files:
            lines += [f"if [ -f {_quote(f)} ]; then echo \"Q64FILE {f} 1\" >$out; "
                      f"base64 {_quote(f)} >$out; else echo \"Q64FILE {f} 0\" >$out; fi"]
        lines.append(f"echo \"Q64END {run.name}\" >$out")
    lines += ["echo Q64DONE >$out", "sync", "poweroff -f"]
    return "\n".join(lines) + "\n"


def _quote(arg):
    return "'" + arg.replace("'", "'\\''") + "'"


def make_initramfs(path, program, msr_module, runs):
    """A gzipped newc initramfs: busybox, the program with its loader and
    libraries, the msr module and an /init that performs runs."""
    entries = [(d, 0o040755, b"") for d in ("bin", "dev", "proc", "sys", "tmp", "lib", "lib64")]
    entries.append(("bin/busybox", 0o100755, BUSYBOX.read_bytes()))
    entries.append(("quorlin64", 0o100755, Path(program).read_bytes()))
    entries.append(("lib/msr.ko", 0o100644, Path(msr_module).read_bytes()))
    made = {"bin", "dev", "proc", "sys", "tmp", "lib", "lib64"}
    for library in _shared_libraries(program):
        parts = library.parts[1:]
        for i in range(1, len(parts)):
            folder = "/".join(parts[:i])
            if folder not in made:
                entries.append((folder, 0o040755, b""))
                made.add(folder)
        entries.append(("/".join(parts), 0o100755, library.resolve().read_bytes()))
    entries.append(("init", 0o100755, _init_script(runs)))
    Path(path).write_bytes(gzip.compress(_cpio_newc(entries), compresslevel=1))


def require_tools():
    missing = [t for t in ("qemu-system-x86_64", "apt-get", "dpkg", "ldd") if shutil.which(t) is None]
    if not BUSYBOX.exists():
        missing.append(f"{BUSYBOX} (busybox-static)")
    missing += [str(p) for p in (fw.OVMF_CODE, fw.OVMF_VARS) if not p.exists()]
    if missing:
        raise fw.RigError("missing tools or files: " + ", ".join(missing))


class GuestHang(fw.RigError):
    """The guest did not power off in time."""


def boot(machine, kernel, initramfs, cmdline, workdir, timeout=240):
    """Boots the kernel under OVMF until the guest powers off; returns the
    runs' outputs. Raises RigError when the guest did not finish."""
    workdir = Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    console = workdir / "console.log"
    results = workdir / "results.log"
    vars_copy = workdir / "OVMF_VARS.fd"
    for p in (console, results):
        if p.exists():
            p.unlink()
    shutil.copyfile(fw.OVMF_VARS, vars_copy)
    args = ["qemu-system-x86_64", *machine.qemu_args(),
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={fw.OVMF_CODE}",
            "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
            "-kernel", str(kernel), "-initrd", str(initramfs),
            "-append", f"console=ttyS0 panic=-1 quiet {cmdline}".strip(),
            "-nic", "none", "-display", "none", "-vga", "none", "-no-reboot",
            "-serial", f"file:{console}", "-serial", f"file:{results}"]
    start = time.monotonic()
    with open(workdir / "qemu.log", "wb") as log:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True, preexec_fn=fw._die_with_parent)
    try:
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise GuestHang(f"the guest did not power off within {timeout} s: "
                            + fw.read_text(console)[-400:])
    finally:
        fw.stop_process(proc)
    text = results.read_bytes().decode("latin-1") if results.exists() else ""
    result = GuestResult(boot_seconds=time.monotonic() - start, console=fw.read_text(console))
    if "Q64DONE" not in text:
        raise fw.RigError("the guest ended before its runs finished: " + result.console[-600:])
    for m in RUN_PATTERN.finditer(text):
        def decoded(block):
            return base64.b64decode("".join(block.split()))
        result.outputs[m.group(1)] = RunOutput(
            status=int(m.group(2)), seconds=float(m.group(4)) - float(m.group(3)),
            stdout=decoded(m.group(5)), stderr=decoded(m.group(6)),
            files={f.group(1): decoded(f.group(3)) for f in FILE_PATTERN.finditer(m.group(7) or "")
                   if f.group(2) == "1"})
    return result
