#!/usr/bin/env python3
"""--metrics: the file parses with the Prometheus client library's own
parser of the text format (what node_exporter's textfile collector reads),
and says what the run's JSON report says: the verdict, every finding with
its id, list and section, the ACM modules' verdicts, the program's version
and revision, and the run's time.

    check_metrics.py --quorlin64 BUILD/quorlin64 --source SOURCE_DIR
"""
import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from prometheus_client.parser import text_string_to_metric_families

VERDICTS = ["success", "failure", "disabled", "launched"]
LISTS = ["warning", "error", "information"]
MODULE_VERDICTS = ["success", "failure", "not verified"]

# (case, scenario folder or None for the built-in reference, the verdict it
# reaches): every verdict, findings in two lists, failed ACM modules, and a
# run that ends before its verdict.
CASES = [
    ("reference", None, "success"),
    ("findings", "tpm-absent", "failure"),
    ("acm-modules", "acm-file", "success"),
    ("no-verdict", "cpu-rlp-fails", None),
    ("disabled", "q35-iommu", "disabled"),
    ("launched", "post-launch-heap", "launched"),
]


def scenario_command(source, scenario):
    if scenario is None:
        return ["-c:A"]
    folder = source / "tests" / "scenarios" / scenario
    example = folder / "example"
    profile = (source / "examples" / example.read_text().strip()) if example.exists() \
        else folder / "profile.yaml"
    args_file = folder / "args"
    args = [a for a in args_file.read_text().splitlines() if a] if args_file.exists() else []
    return ["--platform", str(profile)] + args


def samples(families):
    """{metric name: [(labels, value)]} over every family."""
    out = {}
    for family in families:
        for sample in family.samples:
            out.setdefault(sample.name, []).append((dict(sample.labels), sample.value))
    return out


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, case, what, ok, detail=""):
        if not ok:
            self.failures.append(f"{case}: {what}" + (f" ({detail})" if detail else ""))


def check_case(checks, host, source, work, name, scenario, expected_verdict):
    report_path = work / f"{name}.json"
    metrics_path = work / f"{name}.prom"
    before = int(time.time())
    run = subprocess.run([host, "--json", str(report_path), "--metrics", str(metrics_path)]
                         + scenario_command(source, scenario),
                         capture_output=True, timeout=120)
    after = int(time.time()) + 1
    checks.check(name, "the run succeeds", run.returncode == 0, run.stderr.decode()[:300])
    if run.returncode != 0:
        return
    report = json.loads(report_path.read_text())
    text = metrics_path.read_text()
    try:
        families = list(text_string_to_metric_families(text))
    except Exception as error:  # the parser's own complaint
        checks.check(name, "the metrics parse", False, repr(error))
        return
    checks.check(name, "every family is a gauge",
                 all(f.type == "gauge" for f in families),
                 [f.name for f in families if f.type != "gauge"])
    checks.check(name, "every family is named once",
                 len({f.name for f in families}) == len(families))
    checks.check(name, "the file ends with a line end", text.endswith("\n"))
    got = samples(families)

    tool = report["tool"]
    info = got.get("quorlin64_build_info", [])
    checks.check(name, "one build_info series", len(info) == 1, info)
    if info:
        labels, value = info[0]
        checks.check(name, "build_info carries the report's version and revision",
                     labels.get("version") == tool["version"]
                     and labels.get("revision") == tool["build"]["revision"]
                     and value == 1, labels)
        checks.check(name, "the version is the program's", tool["version"] == "1.5.10")

    stamp = got.get("quorlin64_run_timestamp_seconds", [])
    checks.check(name, "the run's time is now",
                 len(stamp) == 1 and before <= stamp[0][1] <= after, stamp)

    complete = got.get("quorlin64_run_complete", [])
    checks.check(name, "run_complete follows the report",
                 complete == [({}, 1.0 if report["complete"] else 0.0)], complete)

    verdict = report["verdict"]
    if expected_verdict is not None:
        checks.check(name, "the case reaches its verdict", verdict == expected_verdict, verdict)
    series = {labels["verdict"]: value for labels, value in got.get("quorlin64_verdict", [])}
    checks.check(name, "one verdict series per verdict, 1 for the run's",
                 series == {v: (1.0 if v == verdict else 0.0) for v in VERDICTS}, series)

    findings = report["findings"]
    counts = {labels["list"]: value for labels, value in got.get("quorlin64_findings", [])}
    checks.check(name, "findings counted per list",
                 counts == {l: float(sum(f["list"] == l for f in findings)) for l in LISTS},
                 counts)
    want = sorted((f["id"], f["list"], f["section"], f["message"]) for f in findings)
    have = sorted((l["id"], l["list"], l["section"], l["message"])
                  for l, v in got.get("quorlin64_finding", []) if v == 1)
    checks.check(name, "one series per finding, with its id, list and section",
                 want == have and len(got.get("quorlin64_finding", [])) == len(findings),
                 f"{want} != {have}")

    acm = report["sections"]["acm"]["data"]
    modules = acm["Modules"] if acm else []
    want = {(str(m["Number"]), acm["Source"], v): (1.0 if m["Verdict"] == v else 0.0)
            for m in modules for v in MODULE_VERDICTS}
    have = {(l["module"], l["source"], l["verdict"]): v
            for l, v in got.get("quorlin64_acm_module_verdict", [])}
    checks.check(name, "the ACM modules' verdicts", want == have, f"{want} != {have}")
    return report, got


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quorlin64", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    source = Path(args.source)
    checks = Checks()
    seen = {}
    with tempfile.TemporaryDirectory(prefix="q64-metrics-") as folder:
        work = Path(folder)
        for name, scenario, verdict in CASES:
            result = check_case(checks, args.quorlin64, source, work, name, scenario, verdict)
            if result:
                seen[name] = result
        # The cases cover what they are there for.
        checks.check("cases", "some run has findings in every list",
                     any(len({f["list"] for f in r["findings"]}) == 3 for r, _ in seen.values()))
        checks.check("cases", "some ACM module failed",
                     any(l["verdict"] == "failure" and v == 1
                         for _, g in seen.values()
                         for l, v in g.get("quorlin64_acm_module_verdict", [])))
        checks.check("cases", "some run ended before its verdict",
                     any(not r["complete"] for r, _ in seen.values()))
        checks.check("cases", "some run found QEL disabled",
                     any(r["verdict"] == "disabled" for r, _ in seen.values()))

        # A run that ends before its verdict (the usage text) still reports:
        # the run is not complete and no verdict is set, so a monitor sees a
        # check that did not decide rather than an old answer.
        early = work / "early.prom"
        early.write_text("# earlier\n")
        run = subprocess.run([args.quorlin64, "--metrics", str(early), "-h"],
                             capture_output=True, timeout=60)
        samples = {}
        for family in text_string_to_metric_families(early.read_text()):
            for sample in family.samples:
                samples[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
        checks.check("usage", "metrics after the usage text: not complete, no verdict",
                     samples.get(("quorlin64_run_complete", ())) == 0
                     and all(v == 0 for (name, _), v in samples.items() if name == "quorlin64_verdict")
                     and any(name == "quorlin64_verdict" for name, _ in samples), run.stderr.decode())
        # A folder that cannot take the file is a host error, and leaves nothing.
        run = subprocess.run([args.quorlin64, "--metrics", str(work / "none" / "m.prom"), "-c:P"],
                             capture_output=True, timeout=60)
        checks.check("unwritable", "exit status 2 and one line",
                     run.returncode == 2 and run.stderr.decode().count("\n") == 1
                     and "the metrics cannot" in run.stderr.decode(), run.stderr.decode())

    for failure in checks.failures:
        print("FAIL", failure)
    print(f"{len(CASES)} runs checked, {len(checks.failures)} failures")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
