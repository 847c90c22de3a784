#!/usr/bin/env python3
"""Runs the SQLite commands that README.md and docs/offline.md show.

The commands are read out of the two documents (every indented code line
that starts with `sqlite3`, with its deeper-indented continuation lines), so
the documents and this test cannot drift apart. A few scenario profiles are
run with --json into lab/reports/ of a scratch folder; each document's
commands then run there, in order, through /bin/sh as the document shows
them, with the Debian sqlite3 shell, and each answer is checked against
what the reports hold. A command this test has no
check for fails it: a new example needs a check here.
"""

import argparse
import collections
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

DOCUMENTS = ["README.md", os.path.join("docs", "offline.md")]
REPORTS = os.path.join("lab", "reports")
# Scenarios with findings and without, and with processors whose microcode
# revision reads 0.
SCENARIOS = ["reference-chipset", "dmar-errors", "no-dmar", "tpm-absent", "madt-fallback",
             "q35-iommu"]


class Failure(Exception):
    pass


def need(condition, what):
    if not condition:
        raise Failure(what)


def sql_commands(path):
    """The sqlite3 command lines of a Markdown file's indented code blocks."""
    commands = []
    current = None
    for line in open(path, encoding="utf-8").read().split("\n"):
        start = re.match(r"^    (\$ )?sqlite3 ", line)
        if start:
            current = [line[len(start.group(0)) - len("sqlite3 "):]]
            commands.append(current)
        elif current is not None and line.startswith("     "):
            current.append(line[4:])  # as shown, less the block's indent
        else:
            current = None
    return ["\n".join(c) for c in commands]


def scenario_args(source, name):
    path = os.path.join(source, "tests", "scenarios", name)
    args = []  # neither: the built-in reference platform
    if os.path.exists(os.path.join(path, "profile.yaml")):
        args = ["--platform", os.path.join(path, "profile.yaml")]
    elif os.path.exists(os.path.join(path, "example")):
        example = open(os.path.join(path, "example")).read().strip()
        args = ["--platform", os.path.join(source, "examples", example)]
    program = []
    if os.path.exists(os.path.join(path, "args")):
        program = ["--"] + [a for a in open(os.path.join(path, "args")).read().split("\n") if a]
    return args, program


def make_reports(quorlin64, source, folder):
    """Writes each scenario's report to folder/lab/reports/NAME.json; returns
    {relative file name: report}."""
    reports_dir = os.path.join(folder, REPORTS)
    os.makedirs(reports_dir)
    reports = {}
    for name in SCENARIOS:
        file = os.path.join(REPORTS, name + ".json")
        args, program = scenario_args(source, name)
        run = subprocess.run([quorlin64] + args + ["--json", os.path.join(folder, file)] + program,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        need(os.path.exists(os.path.join(folder, file)),
             "%s: no report (status %d) %s" % (name, run.returncode, run.stderr))
        reports[file] = json.load(open(os.path.join(folder, file)))
    # Files beside the reports that are not reports: the examples load
    # only *.json.
    open(os.path.join(reports_dir, "notes.txt"), "w").write("not a report\n")
    open(os.path.join(reports_dir, "capture.yaml"), "w").write("format: 1\n")
    return reports


def rows(output):
    return [line.split("|") for line in output.split("\n") if line]


def check_load(reports, sqlite3, folder, output):
    need(output == "", "the load printed %r" % output)
    # One line per row: json() gives each document on a single line.
    loaded = subprocess.run(
        [sqlite3, "fleet.db", "SELECT json_object('file', file, 'doc', json(doc)) FROM reports;"],
        cwd=folder, stdout=subprocess.PIPE, text=True, check=True).stdout
    got = {}
    for line in loaded.split("\n"):
        if line:
            row = json.loads(line)
            got[row["file"]] = row["doc"]
    need(sorted(got) == sorted(reports), "loaded files %r, not %r" % (sorted(got), sorted(reports)))
    for file, report in reports.items():
        need(got[file] == report, "%s: the loaded document is not the report" % file)


def check_finding_counts(reports, output):
    expected = collections.Counter(i for r in reports.values() for i in {f["id"] for f in r["findings"]})
    need(expected, "the scenarios have no findings to count")
    got = rows(output)
    need(all(len(r) == 2 for r in got), "rows of id|machines expected: %r" % output)
    counts = [int(r[1]) for r in got]
    need(counts == sorted(counts, reverse=True), "not ordered by machines: %r" % output)
    need({r[0]: int(r[1]) for r in got} == dict(expected) and len(got) == len(expected),
         "finding counts %r, the reports hold %r" % (got, dict(expected)))


def check_microcode_zero(reports, output):
    expected = sorted([file, str(p["Number"])] for file, r in reports.items()
                      if r["sections"]["processors"]["data"]
                      for p in r["sections"]["processors"]["data"]["Records"]
                      if p["MicrocodeRevision"] == "0x0")
    need(expected, "no scenario has a processor with microcode revision 0")
    need(sorted(rows(output)) == expected, "processors %r, the reports hold %r" % (rows(output), expected))


def check_for(sql):
    """The check that fits a command, by what its SQL reads."""
    if sql.lstrip().upper().startswith("CREATE TABLE REPORTS"):
        return "load"
    if "'$.findings'" in sql:
        return "findings"
    if "'$.sections.processors.data.Records'" in sql and "MicrocodeRevision" in sql:
        return "microcode"
    return None


def run_document(options, sqlite3, document):
    commands = sql_commands(os.path.join(options.source, document))
    need(commands, "%s shows no sqlite3 command" % document)
    folder = tempfile.mkdtemp(prefix="q64-sql-")
    try:
        reports = make_reports(options.quorlin64, options.source, folder)
        # The shell runs each command as the document shows it, with this
        # sqlite3 first on the path.
        env = dict(os.environ)
        env["PATH"] = os.path.dirname(os.path.abspath(sqlite3)) + os.pathsep + env.get("PATH", "")
        for command in commands:
            argv = shlex.split(command)
            need(len(argv) == 3 and argv[1] == "fleet.db",
                 "%s: expected sqlite3 fleet.db \"SQL\", not %r" % (document, command))
            kind = check_for(argv[2])
            need(kind is not None, "%s: this test has no check for %r" % (document, argv[2]))
            run = subprocess.run(["/bin/sh", "-c", command], cwd=folder, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            need(run.returncode == 0 and run.stderr == "",
                 "%s: %r failed (%d): %s" % (document, argv[2], run.returncode, run.stderr))
            if kind == "load":
                check_load(reports, sqlite3, folder, run.stdout)
            elif kind == "findings":
                check_finding_counts(reports, run.stdout)
            else:
                check_microcode_zero(reports, run.stdout)
            print("%s: ok: %s" % (document, " ".join(argv[2].split())[:70]))
    finally:
        shutil.rmtree(folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorlin64", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--sqlite3", default=os.environ.get("Q64_SQLITE3") or shutil.which("sqlite3"))
    options = parser.parse_args()
    try:
        need(options.sqlite3 and os.access(options.sqlite3, os.X_OK),
             "sqlite3 not found (Debian package sqlite3; scripts/install-deps.sh installs it)")
        need(os.path.basename(options.sqlite3) == "sqlite3",
             "--sqlite3 must name a program called sqlite3, as the documents call it")
        for document in DOCUMENTS:
            run_document(options, options.sqlite3, document)
    except Failure as e:
        print("FAIL: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
