#!/usr/bin/env python3
"""The installed program, as a user gets it.

    check_package.py --build BUILD_DIR --source SOURCE_DIR

- `cmake --install BUILD --prefix P` lays the files out under the GNU
  install folders, with units that name P's program and settings;
- `cpack -G DEB` makes a package whose library dependencies were computed,
  that installs under /usr (settings in /etc, a conffile), on which lintian
  reports no error; unpacked into a temporary root (dpkg-deb -x), its
  program prints its version and runs -c:A, its manual page renders and
  passes the lints with no warning, its bash completion completes the
  options, and `systemd-analyze verify` accepts its units.
"""
import argparse
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

VERSION = "1.5.10"


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, what, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f": {detail}"))
        if not ok:
            self.failures.append(what)
        return ok


def run(command, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    kwargs.setdefault("timeout", 600)
    return subprocess.run([str(c) for c in command], **kwargs)


def help_options(program):
    """Every --option the help text lists."""
    text = run([program, "--help"]).stdout
    return sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", text)))


def check_version(checks, program, build_program, where):
    got = run([program, "--version"])
    want = run([build_program, "--version"])
    lines = got.stdout.splitlines()
    checks.check(f"{where}: --version prints name, version, build and revision",
                 got.returncode == 0 and len(lines) == 3
                 and lines[0] == f"quorlin64 (QUORLIN64) {VERSION}"
                 and lines[1].startswith("Built: ") and lines[2].startswith("Revision: ")
                 and lines[2] != "Revision: ", got.stdout + got.stderr)
    checks.check(f"{where}: the same revision as the build's program",
                 got.stdout.splitlines()[2:] == want.stdout.splitlines()[2:],
                 f"{got.stdout!r} against {want.stdout!r}")
    return lines[2][len("Revision: "):] if len(lines) == 3 else None


def check_man_page(checks, page_gz, options, where):
    text = gzip.decompress(page_gz.read_bytes()).decode()
    with tempfile.NamedTemporaryFile("w", suffix=".1") as page:
        page.write(text)
        page.flush()
        groff = run(["groff", "-man", "-ww", "-z", page.name])
        checks.check(f"{where}: groff -ww -z reports nothing",
                     groff.returncode == 0 and groff.stderr == "", groff.stderr)
        if shutil.which("mandoc"):
            lint = run(["mandoc", "-T", "lint", "-W", "warning", page.name])
            checks.check(f"{where}: mandoc -T lint reports no warning",
                         lint.returncode == 0 and lint.stdout + lint.stderr == "",
                         lint.stdout + lint.stderr)
    shown = run(["man", "-l", page_gz], env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="",
                                                  LC_ALL="C.UTF-8"))
    plain = re.sub(r".\x08", "", shown.stdout).replace("\u2010", "-").replace("\u2212", "-")
    checks.check(f"{where}: man -l renders the page", shown.returncode == 0
                 and "QUORLIN64(1)" in plain and "EXIT STATUS" in plain, shown.stderr)
    missing = [o for o in options if o not in plain]
    checks.check(f"{where}: the page lists every option of --help", not missing, missing)


def complete(script, words):
    """What the bash completion offers for the command line words (the last
    one being completed)."""
    line = " ".join(["quorlin64"] + words)
    program = (f"source {script}\n"
               f"COMP_WORDS=(quorlin64 {' '.join(repr(w) for w in words)})\n"
               f"COMP_CWORD={len(words)}\nCOMP_LINE={line!r}\nCOMP_POINT={len(line)}\n"
               "_quorlin64\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n")
    result = run(["bash", "--norc", "--noprofile", "-c", program])
    return [w for w in result.stdout.splitlines() if w]


def check_completion(checks, script, options, work, where):
    (work / "profile.yaml").write_text("")
    (work / "folder").mkdir(exist_ok=True)
    cases = [
        (["--pla"], ["--platform"]),
        (["--exit-status=v"], ["--exit-status=verdict"]),
        (["--color="], ["--color=always", "--color=auto", "--color=never"]),
        (["--platform", str(work / "pro")], [str(work / "profile.yaml")]),
        (["--live-root=" + str(work / "fol")], ["--live-root=" + str(work / "folder")]),
        (["--mch-family", ""], []),
        (["--", "--pla"], []),
    ]
    for words, want in cases:
        got = sorted(complete(script, words))
        checks.check(f"{where}: completion of {' '.join(words)!r}", got == sorted(want), got)
    offered = complete(script, ["--"])
    missing = [o for o in options if o not in {w.rstrip("=") for w in offered}]
    checks.check(f"{where}: completion offers every option of --help", not missing, missing)


def check_units(checks, root, unit_dir, where):
    """systemd-analyze verify, on the units as they lie in root."""
    verify_root = root
    # The units' dependencies (sysinit.target, timers.target, ...) come from
    # this machine's systemd, beside the package's units.
    target_dir = verify_root / "usr/lib/systemd/system"
    target_dir.mkdir(parents=True, exist_ok=True)
    for target in Path("/usr/lib/systemd/system").glob("*.target"):
        if not (target_dir / target.name).exists():
            shutil.copy(target, target_dir / target.name)
    units = [f"/{unit_dir}/quorlin64.service", f"/{unit_dir}/quorlin64.timer"]
    result = run(["systemd-analyze", "verify", f"--root={verify_root}"] + units,
                 env=dict(os.environ, MANPATH=str(root / "usr/share/man")))
    checks.check(f"{where}: systemd-analyze verify accepts the units",
                 result.returncode == 0 and result.stdout + result.stderr == "",
                 result.stdout + result.stderr)


def check_install_tree(checks, build, work, build_program):
    prefix = work / "prefix"
    result = run(["cmake", "--install", build, "--prefix", prefix])
    if not checks.check("cmake --install succeeds", result.returncode == 0, result.stderr):
        return
    files = ["bin/quorlin64", "share/quorlin64/QUORLIN64.efi",
             "share/quorlin64/report.schema.json", "share/doc/quorlin64/README.md",
             "share/doc/quorlin64/json.md", "share/doc/quorlin64/metrics.md",
             "share/man/man1/quorlin64.1.gz", "share/bash-completion/completions/quorlin64",
             "lib/systemd/system/quorlin64.service", "lib/systemd/system/quorlin64.timer",
             "etc/default/quorlin64"]
    missing = [f for f in files if not (prefix / f).is_file()]
    checks.check("the install holds every file", not missing, missing)
    if missing:
        return
    service = (prefix / "lib/systemd/system/quorlin64.service").read_text()
    checks.check("the installed unit names the installed program and settings",
                 f"ExecStart={prefix}/bin/quorlin64 --live " in service
                 and f"EnvironmentFile=-{prefix}/etc/default/quorlin64" in service, service)
    efi = (prefix / "share/quorlin64/QUORLIN64.efi").read_bytes()
    checks.check("the UEFI image is a PE image", efi[:2] == b"MZ")
    check_version(checks, prefix / "bin/quorlin64", build_program, "install")


def check_package(checks, build, source, work, build_program):
    out = work / "deb"
    result = run(["cpack", "-G", "DEB", "--config", build / "CPackConfig.cmake", "-B", out])
    debs = sorted(out.glob("quorlin64_*.deb"))
    if not checks.check("cpack -G DEB makes one package", result.returncode == 0 and len(debs) == 1,
                        result.stdout[-2000:] + result.stderr[-2000:]):
        return
    deb = debs[0]
    checks.check("the package's name", deb.name == f"quorlin64_{VERSION}_amd64.deb", deb.name)
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.strip()
    checks.check("the library dependencies were computed (shlibdeps)",
                 re.search(r"\blibc6 \(>= [0-9.]+\)", depends) is not None, depends)
    conffiles = run(["sh", "-c", f"dpkg-deb --ctrl-tarfile '{deb}' | tar -xO ./conffiles"]).stdout
    checks.check("the settings file is a conffile", conffiles.split() == ["/etc/default/quorlin64"],
                 conffiles)
    listing = run(["dpkg-deb", "-c", deb]).stdout
    paths = [line.split()[-1] for line in listing.splitlines()]
    outside = [p for p in paths if not re.match(r"\./(usr|etc)(/|$)", p) or p.startswith("./usr/local")]
    checks.check("the package installs under /usr and /etc only", not outside, outside)

    lintian = run(["lintian", "--tag-display-limit", "0", deb])
    errors = [l for l in lintian.stdout.splitlines() if l.startswith("E:")]
    checks.check("lintian reports no error", lintian.returncode in (0, 1) and not errors
                 and "E:" not in lintian.stderr, "\n".join(errors) + lintian.stderr)
    warnings = [l for l in lintian.stdout.splitlines() if l.startswith("W:")]
    for warning in warnings:
        print("note lintian " + warning)

    root = work / "root"
    result = run(["dpkg-deb", "-x", deb, root])
    if not checks.check("dpkg-deb -x unpacks the package", result.returncode == 0, result.stderr):
        return
    program = root / "usr/bin/quorlin64"
    revision = check_version(checks, program, build_program, "package")

    report = work / "report.json"
    metrics = work / "run.prom"
    result = run([program, "-c:A", "--json", report, "--metrics", metrics], cwd=work)
    checks.check("package: the unpacked program runs -c:A",
                 result.returncode == 0
                 and "SUCCESS: QEL is enabled in the BIOS" in result.stdout, result.stderr)
    if report.exists():
        doc = json.loads(report.read_text())
        checks.check("package: the report names the program's version and revision",
                     doc["tool"]["version"] == VERSION and doc["tool"]["build"]["revision"] == revision,
                     doc["tool"])
        try:
            import jsonschema
            schema = json.loads((root / "usr/share/quorlin64/report.schema.json").read_text())
            problems = [e.message for e in jsonschema.Draft7Validator(schema).iter_errors(doc)]
            checks.check("package: the report matches the packaged schema", not problems, problems[:3])
        except ImportError:
            print("note python3-jsonschema missing: the schema is not checked")
    checks.check("package: the metrics name the version", metrics.exists()
                 and f'version="{VERSION}"' in metrics.read_text())

    options = help_options(program)
    checks.check("the help text lists options", "--metrics" in options and "--version" in options,
                 options)
    check_man_page(checks, root / "usr/share/man/man1/quorlin64.1.gz", options, "package")
    check_completion(checks, root / "usr/share/bash-completion/completions/quorlin64", options,
                     work, "package")
    settings = (root / "etc/default/quorlin64").read_text()
    checks.check("the settings name the report and the textfile collector's folder",
                 "QUORLIN64_REPORT=/var/lib/quorlin64/" in settings
                 and "QUORLIN64_TEXTFILE_DIR=" in settings, settings)
    service = (root / "usr/lib/systemd/system/quorlin64.service").read_text()
    checks.check("the packaged unit runs /usr/bin/quorlin64 live with /etc's settings",
                 "ExecStart=/usr/bin/quorlin64 --live " in service and "--metrics " in service
                 and "--json " in service
                 and "EnvironmentFile=-/etc/default/quorlin64" in service, service)
    timer = (root / "usr/lib/systemd/system/quorlin64.timer").read_text()
    checks.check("the timer runs daily", "OnCalendar=daily" in timer, timer)
    enabled = [p for p in paths if ".wants/" in p]
    checks.check("nothing is enabled by the package", not enabled, enabled)
    check_units(checks, root, "usr/lib/systemd/system", "package")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--source", required=True, type=Path)
    args = parser.parse_args()
    build = args.build.resolve()
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="q64-package-") as folder:
        work = Path(folder)
        build_program = build / "quorlin64"
        check_install_tree(checks, build, work, build_program)
        check_package(checks, build, args.source, work, build_program)
    print(f"{len(checks.failures)} failures")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
