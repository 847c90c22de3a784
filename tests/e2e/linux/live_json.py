"""The JSON report of a live run in the Linux guest (--live --json): valid
against docs/report.schema.json, holding what the setup configured, listing
the facts Linux user mode cannot give in the sections the console names
them for, and equal, byte for byte, to the JSON of the host program's
replay of the same run's capture (the same program in the guest and on the
host, so even the build stamp agrees)."""

import difflib
import json
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import firmware as fw  # noqa: E402
import run_rig as fr  # noqa: E402

SCHEMA = HERE.parent.parent.parent / "docs" / "report.schema.json"
SECTIONS = ["processors", "chipset", "launch_registers", "heap", "tpm", "acm", "dmar", "pcr_replay"]
# The console's not-available lines, by the start of their text, with the
# fact's id and the section of the JSON report that lists it. The line for
# memory the kernel refused is not one of these: it names no fact the
# platform lacks, only addresses of this run.
UNAVAILABLE = [
    ("Not available: CR4 ", "cr4", "processors"),
    ("Not available: GETSEC ", "getsec", "processors"),
    ("Not available: TPM TIS registers ", "tis", "tpm"),
]
TIS_FIELDS = ("Access", "Vid", "Did", "Rid")
INTEL_IOMMU_BASE = "0xFED90000"  # the emulator's remapping unit


MEMORY_REFUSED = "Not available: physical memory "


def expected_unavailable(console_lines):
    """Each section's `unavailable` list as the console report says it, and
    the console's not-available lines that name no known fact."""
    expected = {s: [] for s in SECTIONS}
    unknown = []
    for line in console_lines:
        if not line.startswith("Not available: ") or line.startswith(MEMORY_REFUSED):
            continue
        known = [(fact, section) for start, fact, section in UNAVAILABLE if line.startswith(start)]
        if not known:
            unknown.append(line)
        for fact, section in known:
            expected[section].append({"id": fact, "text": line})
    return expected, unknown


def check_configured(report, name, setup, doc):
    """The facts the rig configured, as the JSON report gives them."""
    m = setup.machine
    sections = doc["sections"]
    cpus = sections["processors"]["data"] or {}
    records = cpus.get("Records", [])
    report.check(name, f"json: ProcessorCount {m.cpus}", cpus.get("ProcessorCount") == m.cpus,
                 repr(cpus.get("ProcessorCount")))
    report.check(name, "json: one record per processor, ILP 0",
                 [r.get("Number") for r in records] == list(range(m.cpus))
                 and cpus.get("IlpIndex") == 0)
    report.check(name, "json: one APIC ID per processor",
                 sorted(r.get("ApicId") for r in records) == list(range(m.cpus)))
    signatures = {r.get("Signature") for r in records}
    expected = fr.CPU_MODEL_SIGNATURES.get(m.cpu_model)
    report.check(name, "json: one CPUID signature" + (f" of -cpu {m.cpu_model}" if expected else ""),
                 len(signatures) == 1 and (expected is None or signatures == {f"0x{expected:X}"}),
                 repr(signatures))
    chipset = sections["chipset"]["data"] or {}
    mismatch = fw.identity_mismatch(doc, m)
    report.check(name, "json: machine as QEMU's -smbios type=1 gave it", not mismatch, mismatch)
    report.check(name, "json: MCH and PCH DID",
                 (chipset.get("MchDid"), chipset.get("PchDid"))
                 == (f"0x{fr.Q35_MCH >> 16:X}", f"0x{fr.Q35_LPC >> 16:X}"),
                 repr((chipset.get("MchDid"), chipset.get("PchDid"))))
    dmar = sections["dmar"]
    if m.iommu:
        # The structures fill the table after its 48-byte header; how many
        # device scopes the DRHD lists follows the machine's PCI devices.
        data = dmar["data"] or {}
        structures = data.get("Structures", [])
        report.check(name, "json: the DMAR of intel-iommu", dmar["collected"]
                     and any(s.get("Type") == 0 and s.get("BaseAddress") == INTEL_IOMMU_BASE
                             for s in structures)
                     and 48 + sum(s.get("Length", 0) for s in structures) == data.get("Length"),
                     repr(data)[:300])
    else:
        report.check(name, "json: no DMAR", not dmar["collected"] and dmar["data"] is None, repr(dmar))
    tpm = sections["tpm"]
    data = tpm["data"] or {}
    if not setup.tpm:
        report.check(name, "json: no TPM device, no TPM data", not tpm["collected"] and tpm["data"] is None,
                     repr(tpm)[:300])
        return
    report.check(name, f"json: TPM family {setup.tpm}", data.get("Family") == setup.tpm,
                 repr(data.get("Family")))
    if setup.tpm == "2.0":
        contents = {i.get("Index"): i.get("Content") for i in data.get("NvIndices", [])}
        for index, content in (("0x1800001", fr.NV_PS), ("0x1800003", fr.NV_AUX)):
            report.check(name, f"json: NV index {index} holds what was written before boot",
                         contents.get(index) == content.hex().upper(), repr(contents.get(index)))


def check_unavailable(report, name, doc, console_lines):
    """The facts a live run cannot read are listed in the sections the
    console's not-available lines stand for, with the same text, and the
    fields they would fill are null."""
    sections = doc["sections"]
    expected, unknown = expected_unavailable(console_lines)
    listed = {s: sections[s]["unavailable"] for s in SECTIONS}
    report.check(name, "json: unavailable facts exactly as the console says",
                 listed == expected and not unknown, f"json {listed!r}, console {expected!r} {unknown!r}")
    report.check(name, "json: CR4, GETSEC and TIS among them",
                 [f["id"] for f in listed["processors"] + listed["tpm"]] == ["cr4", "getsec", "tis"])
    records = (sections["processors"]["data"] or {}).get("Records", [])
    report.check(name, "json: GETSEC fields null in every record",
                 bool(records) and all(r.get("GetsecCapabilities") is None
                                       and r.get("SmxCapabilities") is None for r in records))
    tpm = sections["tpm"]["data"]
    if tpm is not None:
        report.check(name, "json: TIS fields null", all(tpm.get(f) is None for f in TIS_FIELDS),
                     repr({f: tpm.get(f) for f in TIS_FIELDS}))


def check_replay(report, name, capture, data, host, workdir):
    path = workdir / "capture-json.yaml"
    replayed = workdir / "replay.json"
    path.write_bytes(capture)
    if replayed.exists():
        replayed.unlink()
    replay = subprocess.run([host, "--platform", str(path), "--json", str(replayed), "-c:A"],
                            capture_output=True, timeout=60)
    if replay.returncode != 0 or not replayed.exists():
        report.error(name, "json: the replay failed: " + replay.stderr.decode(errors="replace"))
        return
    b = replayed.read_bytes()
    report.check(name, "json: the host replay gives the same machine",
                 json.loads(b).get("machine") == json.loads(data).get("machine"))
    diff = "\n".join(difflib.unified_diff(data.decode(errors="replace").splitlines(),
                                          b.decode(errors="replace").splitlines(),
                                          "live", "replay", lineterm=""))
    report.check(name, "json: the host replay writes the same report", data == b, "\n" + diff)


def check_live_json(report, name, setup, out, host, workdir, capture_file, json_file):
    """out: the guest run that wrote both the capture and the JSON report."""
    if out is None or not out.files.get(json_file) or not out.files.get(capture_file):
        report.error(name, "json: the live run left no JSON report or no capture")
        return
    try:
        import jsonschema
    except ImportError:
        report.error(name, "json: missing python3-jsonschema")
        return
    data = out.files[json_file]
    doc = json.loads(data)
    schema = json.loads(SCHEMA.read_text())
    errors = [e.message for e in jsonschema.Draft7Validator(schema).iter_errors(doc)]
    report.check(name, "json: the live report matches its schema", not errors, "; ".join(errors[:3]))
    if errors:
        return
    report.check(name, "json: complete, with a verdict", doc["complete"] and doc["verdict"] is not None,
                 repr((doc["complete"], doc["verdict"])))
    report.check(name, "json: arguments without the host's options", doc["arguments"] == ["-c:A"],
                 repr(doc["arguments"]))
    check_configured(report, name, setup, doc)
    check_unavailable(report, name, doc, fr.lines_of(out.stdout.decode("utf-16-le")))
    check_replay(report, name, out.files[capture_file], data, host, workdir)
