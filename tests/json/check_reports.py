#!/usr/bin/env python3
"""JSON and JUnit reports of every scenario and every example profile.

For each scenario folder (tests/scenarios/*/ with an expected.txt) and each
example profile (examples/*.yaml, run with -c:A), the host program writes its
JSON report and its JUnit XML. Each run is checked:

- the JSON report against docs/report.schema.json (jsonschema), the JUnit
  XML against tests/json/junit.xsd (xmllint);
- the JSON report, byte for byte apart from the build stamp, against its
  reviewed golden file (expected.json in the scenario folder,
  tests/json/examples/NAME.json for an example);
- the report against the scenario's reviewed console transcript: the same
  verdict, every printed finding's message and every status in the
  transcript, every line of its result lists a finding's message, and the
  facts not available exactly as its "Not available:" lines;
- each heap table's fields against the heap section of the transcript (of
  the run's own console text for an example): every value line, dump and
  digest the console shows, and Fields set exactly for the tables shown;
- the report against the profile: processors, the QEL registers and the
  host bridge's identity as the profile states them.

A run that ends through ShellExit (the usage text, a bad selection, no MP
services or MADT) still writes both reports: the JSON one valid against the
schema, not complete, without a verdict, saying why the run ended.

--write-missing writes the golden files that do not exist yet, for review.
"""

import argparse
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import jsonschema
import yaml

BUILD_STAMP = re.compile(
    rb'("build": \{\n\s*"date": )"[^"]*"(,\n\s*"time": )"[^"]*"(,\n\s*"revision": )"[^"]*"')
VERDICT_LINES = [
    ("SUCCESS: QEL is enabled in the BIOS", "success"),
    ("FAILURE: QEL is enabled in the BIOS", "failure"),
    ("QEL is disabled in the BIOS", "disabled"),
    ("System is in QEL Environment.", "launched"),
]


def without_build_stamp(data):
    return BUILD_STAMP.sub(rb'\1""\2""\3""', data)


class Checks:
    def __init__(self):
        self.failures = []
        self.count = 0

    def check(self, case, name, ok, detail=""):
        self.count += 1
        if not ok:
            self.failures.append(f"{case}: {name}" + (f": {detail}" if detail else ""))


def number(value):
    return int(value, 0) if isinstance(value, str) else int(value)


def transcript_text(transcript):
    """The console text of a transcript without its [[COLOUR]] marks."""
    return re.sub(r"\[\[[A-Z_ 0-9a-z]+\]\]", "", transcript)


def check_against_transcript(checks, case, report, junit_xml, transcript):
    text = transcript_text(transcript)
    lines = text.splitlines()
    check_heap_fields(checks, case, report, lines)
    verdicts = [v for line in lines for prefix, v in VERDICT_LINES if line.startswith(prefix)]
    expected = verdicts[-1] if verdicts else None
    checks.check(case, "verdict as the console's last verdict line",
                 report["verdict"] == expected and report["complete"] == (expected is not None),
                 f"{report['verdict']} vs {expected}")
    for finding in report["findings"]:
        present = finding["message"] in text
        checks.check(case, f"finding {finding['id']} printed as the transcript shows",
                     present == finding["printed"], finding["message"])
    unavailable = {u["text"] for section in report["sections"].values() for u in section["unavailable"]}
    printed = {line for line in lines if line.startswith("Not available: ")}
    checks.check(case, "facts not available as the console lists them", unavailable == printed,
                 f"{sorted(unavailable)} vs {sorted(printed)}")
    for status in report["statuses"]:
        checks.check(case, f"status {status['code']} in the transcript", status["text"] in text,
                     status["text"])
    # The result lists: from the first list header to the last verdict.
    starts = [i for i, line in enumerate(lines) if line.strip("* ") in ("WARNINGS", "ERRORS")
              or line.startswith("Information:")]
    if starts:
        region = "\n".join(lines[starts[0]:])
        set_ids = {f["id"] for f in report["findings"]}
        # Every line of the printed lists belongs to a finding's message.
        messages = "\n".join(f["message"] for f in report["findings"] if f["printed"])
        for line in lines[starts[0]:]:
            if line.startswith("-" * 44) or any(line.startswith(p) for p, _ in VERDICT_LINES):
                break
            if not line.strip("* ") or line.strip("* ") in ("WARNINGS", "ERRORS"):
                continue
            checks.check(case, "a printed list line is a finding's message", line in messages, line)
        for name, message in re.findall(r'<testcase name="([^"]+)"[^>]*>\n\s*<failure message="([^"]*)"',
                                        junit_xml):
            checks.check(case, f"JUnit fails {name}: its bit is set", name in set_ids)
            if report["verdict"] not in ("disabled", "launched"):
                unescaped = (message.replace("&#10;", "\n").replace("&quot;", '"').replace("&apos;", "'")
                             .replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&"))
                checks.check(case, f"{name} in the printed lists", unescaped in region, unescaped)


def profile_processors(profile):
    out = []
    for entry in profile.get("processors", {}).get("list", []):
        for i in range(entry.get("copies", 1)):
            out.append((number(entry["apic-id"]) + i, entry))
    return out


def check_against_profile(checks, case, report, profile):
    sections = report["sections"]
    processors = sections["processors"]
    listed = profile_processors(profile)
    if processors["collected"] and listed and profile.get("firmware", {}).get("mp-services", "pi") != "none":
        data = processors["data"]
        checks.check(case, "processor count as the profile lists", data["ProcessorCount"] == len(listed),
                     f"{data['ProcessorCount']} vs {len(listed)}")
        by_number = {r["Number"]: r for r in data["Records"]}
        for n, (apic, entry) in enumerate(listed):
            record = by_number.get(n)
            if record is None:
                checks.check(case, f"processor {n} reported", False)
                continue
            checks.check(case, f"processor {n}: APIC ID", record["ApicId"] == apic,
                         f"{record['ApicId']} vs {apic}")
            if "cpuid-1" in entry:
                checks.check(case, f"processor {n}: signature",
                             number(record["Signature"]) == number(entry["cpuid-1"]["eax"]))
            if "microcode" in entry and number(record["MicrocodeRevision"]) != 0:
                checks.check(case, f"processor {n}: microcode",
                             number(record["MicrocodeRevision"]) == number(entry["microcode"]))
    qel = profile.get("qel")
    registers = sections["launch_registers"]
    if qel and registers["collected"]:
        data = registers["data"]
        for key, field in (("sts", "Sts"), ("ests", "Ests"), ("errorcode", "ErrorCode"),
                           ("sinit-base", "SinitBase"), ("sinit-size", "SinitSize"),
                           ("heap-base", "HeapBase"), ("heap-size", "HeapSize"), ("dpr", "Dpr"),
                           ("didvid", "DidVid")):
            if key in qel:
                checks.check(case, f"QEL {key}", number(data[field]) == number(qel[key]),
                             f"{data[field]} vs {qel[key]}")
    for device in profile.get("pci", []):
        if (device.get("bus"), device.get("device"), device.get("function")) == (0, 0, 0):
            ident = number(device.get("registers", {}).get(0, device.get("registers", {}).get("0x00", 0)))
            chipset = sections["chipset"]["data"]
            if ident:
                checks.check(case, "MCH device ID from 00:00.0", number(chipset["MchDid"]) == ident >> 16,
                             f"{chipset['MchDid']} vs {ident >> 16:#x}")


HEAP_TITLES = {"BiosData": "BIOS Data", "OsMleData": "OS To MLE Data",
               "OsSinitData": "OS To SINIT Data", "SinitMleData": "SINIT to MLE Data"}
# Console label of each formatted field, in the order the section prints them.
HEAP_LABELS = {
    "BiosData": [("BiosSinitSize", "BiosSinitSize"), ("LcpPdBase", "LcpPdBase"),
                 ("LcpPdSize", "LcpPdSize"),
                 ("NumberOfLogicalProcessors", "NumberOfLogicalProcessors"),
                 ("SinitFlags", "SinitFlags"), ("MleFlags", "MleFlags")],
    "OsSinitData": [("Flags", "Flags"), ("MlePageTableBase", "MLE PageTableBase"),
                    ("MleSize", "MLE Size"), ("MleHeaderBase", "MLE HeaderBase"),
                    ("PmrLowBase", "PMR Low Base"), ("PmrLowSize", "PMR Low Size"),
                    ("PmrHighBase", "PMR High Base"), ("PmrHighSize", "PMR High Size"),
                    ("LcpPoBase", "LCP PO Base"), ("LcpPoSize", "LCP PO Size"),
                    ("Capabilities", "Capabilities"), ("EfiRsdtPointer", "EFI RSDT Pointer"),
                    ("ExtElementType", "Ext_Element.Type"), ("ExtElementSize", "Ext_Element.Size"),
                    ("ExtElementAddr", "Ext_Element.Addr")],
    "SinitMleData": [("EdxSenterFlags", "EdxSenterFlags"), ("MsegValid", "MsegValid"),
                     ("PolicyControl", "PolicyControl"), ("RlpWakeupAddr", "RlpWakeupAddr"),
                     ("NumberOfSinitMdrs", "NumberOfSinitMdrs"),
                     ("SinitMdrTableOffset", "SinitMdrTableOffset"),
                     ("SinitIoqDmarTableSize", "SinitIoqDmarTableSize"),
                     ("SinitIoqDmarTableOffset", "SinitIoqDmarTableOffset"),
                     ("ProcessorSCRTMStatus", "ProcessorSCRTMStatus")],
}


def whole(value):
    """A heap field as the console prints it: 64-bit values whole."""
    return f"{int(value, 16):X}"


def heap_console_lines(table):
    """The value lines the heap section prints for one table, from its Fields."""
    fields = table["Fields"]
    if fields["Format"] == "dump":
        return []
    lines = [f"Size{' ' * 40}= 0x{table['Size']:X}", f"Version{' ' * 37}= 0x{whole(fields['Version'])}"]
    for key, label in HEAP_LABELS.get(table["Name"], []):
        if fields.get(key) is not None:
            lines.append(f"{label:<44}= 0x{whole(fields[key])}")
    for element in fields.get("ExtDataElements") or []:
        lines.append(f"    HEAP_EXT_DATA_ELEMENT.Type      = {whole(element['Type'])}")
        lines.append(f"    HEAP_EXT_DATA_ELEMENT.Size      = {whole(element['Size'])}")
        for key in ("Major", "Minor", "Revision"):
            if element[key] is not None:
                lines.append(f"        {key:<28}= {whole(element[key])}")
        if element["NumAcms"] is not None:
            lines.append(f"        NumAcms                     = 0x{whole(element['NumAcms'])}")
        for i, address in enumerate(element["BiosAcmAddresses"] or []):
            lines.append(f"        BiosAcm #{i} address          = 0x{whole(address)}")
    pointer = fields.get("EventLogPointer")
    if pointer is not None:
        lines.append(f"HEAP_EVENT_LOG_POINTER_ELEMENT2.Type                     = 0x{whole(pointer['Type'])}")
        lines.append(f"HEAP_EVENT_LOG_POINTER_ELEMENT2.Count                    = 0x{whole(pointer['Count'])}")
        for i, descriptor in enumerate(pointer["Descriptors"]):
            for key, value in descriptor.items():
                lines.append(f"{f'  HEAP_EVENT_LOG_DESCR[{i}].{key}':<57}= 0x{whole(value)}")
    log = fields.get("EventLog")
    if log is not None:
        lines.append(f"HEAP_EVENT_LOG_ELEMENT.Type                              = 0x{whole(log['Type'])}")
        for key in ("PhysicalAddress", "AllocatedEventContainerSize", "FirstRecordOffset", "NextRecordOffset"):
            lines.append(f"{f'  HEAP_EVENT_LOG.{key}':<57}= 0x{whole(log[key])}")
    return lines


def dump_after(block, index):
    """The bytes of the hex dump that starts on block[index], up to an empty line."""
    tokens = []
    for line in block[index:]:
        if not line.strip():
            break
        tokens += line.split()
    return "".join(tokens)


def heap_byte_dumps(table, block):
    """(label, matches) for each dump and digest the report holds whole."""
    fields = table["Fields"]
    results = []
    dump = fields["Dump"]
    if dump is not None and dump["Bytes"] is not None and not dump["Truncated"]:
        # The dump follows the title and its underline.
        results.append(("Dump", dump_after(block, 2) == dump["Bytes"]))
    for key in ("BiosAcmID", "SinitHash", "MleHash", "StmHash", "LcpPolicyHash"):
        if fields.get(key) is not None:
            at = block.index(key) if key in block else None
            results.append((key, at is not None and dump_after(block, at + 1) == fields[key]))
    for element in fields.get("ExtDataElements") or []:
        dump = element["Dump"]
        if dump is not None and dump["Bytes"] is not None and not dump["Truncated"]:
            label = "Unrecognized Extended BIOS Element type. BiosData binary dump:"
            at = block.index(label) if label in block else None
            results.append(("element dump", at is not None and dump_after(block, at + 1) == dump["Bytes"]))
    return results


def check_heap_fields(checks, case, report, lines):
    """Each table's Fields against the heap section of the transcript."""
    heap = report["sections"]["heap"]["data"]
    if heap is None:
        return
    titles = [i for i, line in enumerate(lines) if line in HEAP_TITLES.values()]
    for table in heap["Tables"]:
        title = HEAP_TITLES[table["Name"]]
        shown = title in [lines[i] for i in titles]
        checks.check(case, f"heap {table['Name']} Fields set exactly when the section shows it",
                     (table["Fields"] is not None) == shown)
        if table["Fields"] is None or not shown:
            continue
        start = next(i for i in titles if lines[i] == title)
        later = [i for i in titles if i > start]
        block = lines[start:later[0] if later else len(lines)]
        for label, expected in heap_byte_dumps(table, block):
            checks.check(case, f"heap {table['Name']} {label} bytes as the transcript dumps them",
                         expected, label)
        position = 0
        for expected in heap_console_lines(table):
            while position < len(block) and block[position] != expected:
                position += 1
            checks.check(case, f"heap {table['Name']} line {expected.strip()!r} in the transcript",
                         position < len(block))
            position = min(position + 1, len(block))


def run_case(args, checks, schema, case, profile_path, program_args, golden, transcript):
    with tempfile.TemporaryDirectory() as work:
        json_path = Path(work) / "report.json"
        junit_path = Path(work) / "report.xml"
        command = [args.host, "--json", str(json_path), "--junit", str(junit_path)]
        if profile_path is not None:
            command += ["--platform", str(profile_path)]
        command += ["--", *program_args]
        run = subprocess.run(command, capture_output=True, timeout=60)
        ended_early = transcript is not None and "[[exit " in transcript
        if ended_early:
            if not json_path.exists() or not junit_path.exists():
                checks.check(case, "reports written after a run that ended early", False,
                             run.stderr.decode(errors="replace"))
                return
            report = json.loads(json_path.read_bytes())
            errors = [f"{list(e.path)}: {e.message}"
                      for e in jsonschema.Draft7Validator(schema).iter_errors(report)]
            checks.check(case, "JSON report matches the schema", not errors, "; ".join(errors[:3]))
            checks.check(case, "a run that ended early has no verdict",
                         report["complete"] is False and report["verdict"] is None
                         and report["ended"] in ("usage", "selection", "processors"),
                         f'{report["complete"]} {report["verdict"]} {report["ended"]}')
            return
        if not json_path.exists() or not junit_path.exists():
            checks.check(case, "reports written", False, run.stderr.decode(errors="replace"))
            return
        data = json_path.read_bytes()
        report = json.loads(data)
        errors = [f"{list(e.path)}: {e.message}"
                  for e in jsonschema.Draft7Validator(schema).iter_errors(report)]
        checks.check(case, "JSON report matches the schema", not errors, "; ".join(errors[:3]))
        xsd = Path(args.source) / "tests" / "json" / "junit.xsd"
        lint = subprocess.run(["xmllint", "--noout", "--schema", str(xsd), str(junit_path)],
                              capture_output=True, timeout=60)
        checks.check(case, "JUnit XML matches the schema", lint.returncode == 0,
                     lint.stderr.decode(errors="replace")[:300])
        stripped = without_build_stamp(data)
        if not golden.exists():
            if args.write_missing:
                golden.write_bytes(stripped)
            checks.check(case, "golden JSON exists", args.write_missing, str(golden))
        else:
            checks.check(case, "JSON report equals its golden file", stripped == golden.read_bytes(),
                         f"diff {golden} against the output of: {' '.join(command)}")
        if transcript is not None:
            check_against_transcript(checks, case, report, junit_path.read_text(), transcript)
        else:
            # An example has no reviewed transcript: its heap fields are held
            # against the console text of the same run.
            console = transcript_text(run.stdout.decode(errors="replace")).splitlines()
            check_heap_fields(checks, case, report, console)
        if profile_path is not None:
            check_against_profile(checks, case, report, yaml.safe_load(profile_path.read_text()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--source", required=True, help="top of the source tree")
    parser.add_argument("--write-missing", action="store_true")
    args = parser.parse_args()
    for tool in ("xmllint",):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode != 0:
            print(f"FAIL: {tool} is not installed (libxml2-utils)")
            return 1
    source = Path(args.source)
    schema = json.loads((source / "docs" / "report.schema.json").read_text())
    jsonschema.Draft7Validator.check_schema(schema)
    checks = Checks()
    for folder in sorted((source / "tests" / "scenarios").iterdir()):
        if not (folder / "expected.txt").exists():
            continue
        if (folder / "profile.yaml").exists():
            profile = folder / "profile.yaml"
        elif (folder / "example").exists():
            profile = source / "examples" / (folder / "example").read_text().split()[0]
        else:
            profile = None  # the built-in reference platform
        program_args = (folder / "args").read_text().splitlines() if (folder / "args").exists() else []
        run_case(args, checks, schema, f"scenario {folder.name}", profile, program_args,
                 folder / "expected.json", (folder / "expected.txt").read_text())
    for example in sorted((source / "examples").glob("*.yaml")):
        run_case(args, checks, schema, f"example {example.stem}", example, ["-c:A"],
                 source / "tests" / "json" / "examples" / f"{example.stem}.json", None)
    for failure in checks.failures:
        print("FAIL", failure)
    print(f"{checks.count - len(checks.failures)} checks passed, {len(checks.failures)} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
