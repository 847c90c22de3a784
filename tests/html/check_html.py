#!/usr/bin/env python3
"""Renders the HTML report of every scenario profile in headless Chromium.

For each scenario the host program writes the run's HTML page and its JSON
report; the page must be valid HTML5 (html5lib's strict parser), fetch
nothing, load without a script error, and the DOM the browser built must
show what the JSON report says: the verdict, the findings in order with
links that resolve, every section, the memory map's rectangles and the
marks of the failing range checks, the processor matrix and its highlighted
cells. A screenshot of each page is saved beside it. The memory map is
also rendered alone (NAME.map.html, NAME.map.png) and measured in the
browser: no two of its labels overlap, no label overlaps a mark or its
bracket, every label lies inside the picture, and the leader lines from the
marks to their labels do not cross. The fleet summary's page over all the
reports is checked the same way.

--self-test proves that the checks catch a script error, a page that is not
valid HTML5, a page that fetches something, and a memory map whose labels
overlap or leave the picture.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SECTION_KEYS = ["processors", "chipset", "launch_registers", "heap", "tpm", "pcr_replay", "acm", "dmar"]
CONSOLE_TITLES = {"Start of the run", "CPU Information", "Chipset Information", "QEL Registers",
                  "Heap Structures", "TPM Information", "PCR Event Log", "PCR17 & PCR18 Check",
                  "AC Module", "WARNINGS", "ERRORS"}
# The range checks' findings and the relation each marks on the map.
MARKED_FINDINGS = {
    "errors.0x80000": "dpr-mismatch",
    "errors.0x200000": "dpr-top-tseg",
    "errors2.0x400000": "heap-below-dpr-top",
    "errors2.0x200000": "sinit-below-heap",
    "errors2.0x800000": "mvmm-room",
}


class CheckError(Exception):
    pass


def need(condition, what):
    if not condition:
        raise CheckError(what)


def find_chromium(explicit):
    for candidate in [explicit, os.environ.get("Q64_CHROMIUM"), "chromium", "chromium-browser"]:
        if candidate and shutil.which(candidate):
            return shutil.which(candidate)
    sys.exit("check_html: chromium not found (Debian package chromium; or set Q64_CHROMIUM)")


def load_html5lib():
    try:
        import html5lib  # noqa: F401
        return html5lib
    except ImportError:
        sys.exit("check_html: python3-html5lib is missing")


def validate_html5(html5lib, text):
    """html5lib's strict parser raises on any HTML5 parse error."""
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    try:
        parser.parse(text)
    except html5lib.html5parser.ParseError as error:
        raise CheckError("not valid HTML5: %s" % error)
    need(text.startswith("<!DOCTYPE html>"), "no HTML5 doctype")


def check_self_contained(text):
    for pattern, what in [(r"<link\b", "a <link> element"), (r"<img\b", "an <img> element"),
                          (r"<iframe\b", "an <iframe>"), (r"<script[^>]*\bsrc=", "a script fetched from elsewhere"),
                          (r"\b(?:src|href)\s*=\s*[\"']?(?:https?:)?//", "a fetch from another address"),
                          (r"url\(", "a url() in the style"), (r"@import", "an @import")]:
        need(not re.search(pattern, text, re.IGNORECASE), "the page is not self-contained: " + what)


def run_chromium(chromium, page, screenshot, width=1280, height=2000):
    """Loads the page; returns the DOM the browser serialised. A script error
    fails the check."""
    with tempfile.TemporaryDirectory(prefix="q64-chromium-") as profile:
        command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0",
                   "--window-size=%d,%d" % (width, height), "--screenshot=" + screenshot,
                   "--dump-dom", "file://" + os.path.abspath(page)]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    need(done.returncode == 0, "chromium exited with %d: %s" % (done.returncode, done.stderr[-2000:]))
    for line in done.stderr.splitlines():
        if ":CONSOLE" in line and ("Uncaught" in line or "Error" in line):
            raise CheckError("script error in the page: " + line)
    need(os.path.exists(screenshot) and os.path.getsize(screenshot) > 0, "no screenshot")
    return done.stdout


def dom_tree(html5lib, dom):
    return html5lib.parse(dom, treebuilder="etree", namespaceHTMLElements=False)


def svg(tree, tag):
    """SVG elements keep their namespace in the parsed DOM."""
    return [e for e in tree.iter() if isinstance(e.tag, str) and e.tag.rsplit("}", 1)[-1] == tag]


def all_of(tree, tag, cls=None):
    found = []
    for element in tree.iter(tag):
        if cls is None or cls in (element.get("class") or "").split():
            found.append(element)
    return found


def text_of(element):
    return "".join(element.itertext())


def hex_value(data, key):
    value = (data or {}).get(key)
    if not isinstance(value, str) or not value.startswith("0x"):
        return None
    return int(value, 16)


def expected_ranges(report):
    """The ranges the map must draw, worked out from the registers alone."""
    sections = report["sections"]
    chipset = sections["chipset"]["data"]
    registers = sections["launch_registers"]["data"] or {}
    drawn = {}

    def dpr(name, data, key, top_mask):
        value = hex_value(data, key)
        if value is None:
            return
        top = value & top_mask
        size = ((value >> 4) & 0xFF) << 20
        if size and size <= top:
            drawn[name] = (top - size, top)

    def plain(name, base_key, size_key):
        base, size = hex_value(registers, base_key), hex_value(registers, size_key)
        if base is not None and size and base + size < 1 << 64:
            drawn[name] = (base, base + size)

    # TSEG from its base up to the GTT stolen memory; lock bits cleared.
    tseg, end = hex_value(chipset, "TsegBase"), hex_value(chipset, "Bgsm")
    if tseg is not None and end is not None and end & ~1 > tseg & ~1:
        drawn["tseg"] = (tseg & ~1, end & ~1)
    dpr("mc-dpr", chipset, "McDpr", 0xFFF00000)
    dpr("qel-dpr", registers, "Dpr", ~0xFFFFF & ((1 << 64) - 1))
    plain("heap", "HeapBase", "HeapSize")
    plain("sinit", "SinitBase", "SinitSize")
    return drawn


def expected_marks(report, drawn):
    registers = report["sections"]["launch_registers"]["data"]
    if registers is None:
        return set()
    ids = {f["id"] for f in report["findings"]}
    marks = {relation for finding, relation in MARKED_FINDINGS.items() if finding in ids}
    if "heap" in drawn and "sinit" in drawn:
        (hb, he), (sb, se) = drawn["heap"], drawn["sinit"]
        if max(hb, sb) < min(he, se):
            marks.add("overlap")
    return marks


def expected_differs(report):
    data = report["sections"]["processors"]["data"]
    records = data["Records"]

    def flat(prefix, value, out):
        if isinstance(value, dict):
            for k, v in value.items():
                flat(prefix + "." + k if prefix else k, v, out)
        elif isinstance(value, list):
            for i, v in enumerate(value):
                flat("%s[%d]" % (prefix, i), v, out)
        else:
            out[prefix] = value
        return out

    rows = [flat("", r, {}) for r in records]
    ilp = next((i for i, r in enumerate(records) if r["Number"] == data["IlpIndex"]), 0)
    count = 0
    for i, row in enumerate(rows):
        if i == ilp:
            continue
        for key in set(row) | set(rows[ilp]):
            if key not in ("Number", "ApicId") and row.get(key, object()) != rows[ilp].get(key, object()):
                count += 1
    return count


def check_run_dom(tree, report):
    ids = {e.get("id") for e in tree.iter() if e.get("id")}
    console_parts = all_of(tree, "details", "console-part")
    need(console_parts, "no console report")
    for part in console_parts:
        title = text_of(part.find("summary")).strip()
        need(title in CONSOLE_TITLES, "unknown console part %r" % title)
        need(part.find("pre") is not None, "console part %r shows no text" % title)
    if report is None:
        need("findings" not in ids, "findings without a report")
        return
    verdict = next(e for e in tree.iter("p") if e.get("id") == "verdict")
    need(text_of(verdict) == "Verdict: " + (report["verdict"] or "incomplete"), "verdict shown as %r" % text_of(verdict))
    machine = (report.get("machine") or {}).get("data") or {}
    shown = [e for e in tree.iter("p") if e.get("id") == "machine"]
    if machine.get("SerialNumber") or machine.get("Uuid"):
        need(len(shown) == 1, "no machine line for %r" % machine.get("SerialNumber"))
        for key, label in (("SerialNumber", "serial number "), ("Uuid", "UUID ")):
            if machine.get(key):
                need(label + machine[key] in text_of(shown[0]), "machine line %r lacks %s" % (text_of(shown[0]), key))
    else:
        need(not shown, "a machine line for a report that names no machine")
    items = [li for li in all_of(tree, "li") if li.get("data-id")]
    need([li.get("data-id") for li in items] == [f["id"] for f in report["findings"]],
         "findings %s, report %s" % ([li.get("data-id") for li in items], [f["id"] for f in report["findings"]]))
    for li in items:
        for a in li.iter("a"):
            need(a.get("href", "").lstrip("#") in ids, "finding link %s leads nowhere" % a.get("href"))
    sections = all_of(tree, "details", "section")
    need([s.get("id") for s in sections] == ["section-" + k for k in SECTION_KEYS],
         "sections %s" % [s.get("id") for s in sections])

    drawn = expected_ranges(report)
    rects = [r for r in svg(tree, "rect") if "range" in (r.get("class") or "").split()]
    need(sorted(r.get("data-range") for r in rects) == sorted(drawn),
         "map rectangles %s, expected %s" % (sorted(r.get("data-range") for r in rects), sorted(drawn)))
    for r in rects:
        need(float(r.get("height")) >= 1, "rectangle %s has no height" % r.get("data-range"))
    marks = {g.get("data-relation") for g in svg(tree, "g") if "mark" in (g.get("class") or "").split()}
    want = expected_marks(report, drawn)
    need(marks == want, "map marks %s, expected %s" % (sorted(marks), sorted(want)))

    if report["sections"]["processors"]["collected"]:
        matrix = next(t for t in tree.iter("table") if t.get("class") == "processor-matrix")
        rows = matrix.find("tbody").findall("tr")
        need(len(rows) == len(report["sections"]["processors"]["data"]["Records"]), "matrix rows")
        need(sum(1 for r in rows if r.get("class") == "ilp") == 1, "no single ILP row")
        # The ILP's row is the one named so, and it is drawn apart.
        named = [text_of(r.find("th")).strip() for r in rows]
        ilp_row = next(i for i, r in enumerate(rows) if r.get("class") == "ilp")
        need([i for i, n in enumerate(named) if n.endswith("ILP")] == [ilp_row], "rows named ILP: %s" % named)
        need("font-weight:bold" in (rows[ilp_row].get("style") or ""), "the ILP row is not set apart")
        data = report["sections"]["processors"]["data"]
        want_row = next((i for i, r in enumerate(data["Records"]) if r["Number"] == data["IlpIndex"]), 0)
        need(ilp_row == want_row, "the ILP row is row %d, the ILP's record %d" % (ilp_row, want_row))
        differs = sum(1 for td in matrix.iter("td") if td.get("class") == "differs")
        need(differs == expected_differs(report), "highlighted cells %d, expected %d" % (differs, expected_differs(report)))
    registers = report["sections"]["launch_registers"]
    if registers["collected"]:
        # QEL.DIDVID whole with its fields, and the error code's decoded lines
        # and notes, as the report holds them.
        data = registers["data"]
        table = next(t for t in tree.iter("table") if t.get("class") == "launch-identity")
        cells = {tr.get("data-field"): text_of(tr.findall("td")[1]) for tr in table.iter("tr") if tr.get("data-field")}
        want = dict(data["DidVidFields"], DidVid=data["DidVid"], ErrorCode=data["ErrorCode"])
        need(cells == want, "identity rows %s, report %s" % (cells, want))
        for kind, key in (("decoded", "ErrorCodeText"), ("note", "ErrorCodeNotes")):
            lines = [text_of(tr.findall("td")[1]) for tr in table.iter("tr") if tr.get("class") == kind]
            need(lines == data[key], "%s rows %s, report %s" % (kind, lines, data[key]))
    registers = report["sections"]["launch_registers"]["data"]
    shown = [p.get("data-id") for p in all_of(tree, "p", "contradiction")]
    want = [c["id"] for c in registers["Contradictions"]] if registers else []
    need(shown == want, "contradictions %s, report %s" % (shown, want))
    if registers:
        facts = next(t for t in tree.iter("table") if t.get("class") == "register-facts")
        cells = {tr.get("data-field"): text_of(tr.findall("td")[1]) for tr in facts.find("tbody").findall("tr")}
        for key in ("VerFsbifBit31", "VerEmifBit31"):
            value = registers[key]
            need(cells.get(key) == ("register not implemented" if value is None else "1" if value else "0"),
                 "%s shown as %r, report %r" % (key, cells.get(key), value))
        need(cells.get("ErrorStatus2") == (registers["ErrorStatus2"] or "not read"),
             "ErrorStatus2 shown as %r" % cells.get("ErrorStatus2"))
    if report["sections"]["acm"]["collected"]:
        modules = [tr for tr in tree.iter("tr") if "acm-module" in (tr.get("class") or "").split()]
        need([text_of(tr.findall("td")[3]) for tr in modules] ==
             [m["Verdict"] for m in report["sections"]["acm"]["data"]["Modules"]], "ACM verdicts")
    if report["sections"]["pcr_replay"]["collected"]:
        pcrs = [tr for tr in tree.iter("tr") if tr.get("data-pcr")]
        need([tr.get("data-pcr") for tr in pcrs] == ["Pcr17", "Pcr18"], "PCR rows")

# Runs in the map's own page: the boxes the browser gave the labels, marks
# and brackets, in the picture's coordinates.
MEASURE_SCRIPT = """<script>
(function () {
  var svg = document.getElementById("memory-map-picture");
  function box(e) { var b = e.getBBox(); return [b.x, b.y, b.x + b.width, b.y + b.height]; }
  var out = {width: svg.viewBox.baseVal.width, height: svg.viewBox.baseVal.height, labels: [], marks: [],
             leaders: []};
  svg.querySelectorAll("text").forEach(function (t) { out.labels.push({text: t.textContent, box: box(t)}); });
  svg.querySelectorAll("path.mark, rect.mark").forEach(function (e) {
    out.marks.push({what: e.parentNode.getAttribute("data-relation") + " " + e.tagName, box: box(e)});
  });
  svg.querySelectorAll("path.leader").forEach(function (e) { out.leaders.push(e.getAttribute("d")); });
  var pre = document.createElement("pre");
  pre.id = "map-measure";
  pre.hidden = true;
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
})();
</script>"""


def overlaps(a, b, slack=0.5):
    """Two boxes [x1, y1, x2, y2] share more than a hair."""
    return a[0] < b[2] - slack and b[0] < a[2] - slack and a[1] < b[3] - slack and b[1] < a[3] - slack


def leader_segments(d):
    """A leader's path "M x y H x L x y" as its two straight pieces."""
    n = [float(v) for v in re.findall(r"-?\d+(?:\.\d+)?", d)]
    need(len(n) == 5 and re.match(r"^M[^A-Za-z]+H[^A-Za-z]+L[^A-Za-z]+$", d), "leader path %r" % d)
    start, corner, end = (n[0], n[1]), (n[2], n[1]), (n[3], n[4])
    return [(start, corner), (corner, end)]


def segments_cross(p, q):
    """Whether two segments cross at a point inside both (touching ends and
    running along each other do not count)."""
    def side(a, b, c):
        v = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
        return (v > 1e-9) - (v < -1e-9)
    d1, d2 = side(q[0], q[1], p[0]), side(q[0], q[1], p[1])
    d3, d4 = side(p[0], p[1], q[0]), side(p[0], p[1], q[1])
    return d1 * d2 < 0 and d3 * d4 < 0


def check_map_layout(measured):
    width, height = measured["width"], measured["height"]
    labels, marks = measured["labels"], measured["marks"]
    for label in labels:
        x1, y1, x2, y2 = label["box"]
        need(x1 >= 0 and y1 >= 0 and x2 <= width and y2 <= height,
             "map label %r at %s leaves the %gx%g picture" % (label["text"], label["box"], width, height))
    for i, a in enumerate(labels):
        for b in labels[i + 1:]:
            need(not overlaps(a["box"], b["box"]),
                 "map labels %r %s and %r %s overlap" % (a["text"], a["box"], b["text"], b["box"]))
        for mark in marks:
            # Marks are drawn 2 px wide, half of it outside their geometry.
            grown = [mark["box"][0] - 1, mark["box"][1] - 1, mark["box"][2] + 1, mark["box"][3] + 1]
            need(not overlaps(a["box"], grown),
                 "map label %r %s overlaps the mark %s %s" % (a["text"], a["box"], mark["what"], mark["box"]))
    pieces = [(d, piece) for d in measured["leaders"] for piece in leader_segments(d)]
    for i, (d1, p) in enumerate(pieces):
        for d2, q in pieces[i + 1:]:
            need(d1 == d2 or not segments_cross(p, q), "map leaders %r and %r cross" % (d1, d2))


def check_map(options, chromium, html5lib, name, text):
    """The memory map alone in a page of its own, measured in the browser."""
    style = re.search(r"<style>.*?</style>", text, re.DOTALL)
    picture = re.search(r"<svg id=\"memory-map-picture\".*?</svg>", text, re.DOTALL)
    if picture is None:
        return
    width = int(re.search(r'width="(\d+)"', picture.group(0)).group(1))
    height = int(re.search(r'height="(\d+)"', picture.group(0)).group(1))
    page = write(options.out, name + ".map.html",
                 "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>%s memory map</title>%s"
                 "<style>body{margin:0}</style></head><body>%s%s</body></html>\n"
                 % (name, style.group(0) if style else "", picture.group(0), MEASURE_SCRIPT))
    dom = run_chromium(chromium, page, os.path.join(options.out, name + ".map.png"), width + 24, height + 24)
    found = [e for e in dom_tree(html5lib, dom).iter("pre") if e.get("id") == "map-measure"]
    need(found, "the memory map was not measured")
    measured = json.loads(text_of(found[0]))
    need(measured["labels"], "the memory map has no labels")
    check_map_layout(measured)


def scenario_runs(source):
    folder = os.path.join(source, "tests", "scenarios")
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not os.path.isdir(path):
            continue
        args = []
        if os.path.exists(os.path.join(path, "profile.yaml")):
            args += ["--platform", os.path.join(path, "profile.yaml")]
        elif os.path.exists(os.path.join(path, "example")):
            example = open(os.path.join(path, "example")).read().strip()
            args += ["--platform", os.path.join(source, "examples", example)]
        if os.path.exists(os.path.join(path, "args")):
            args += ["--"] + [line for line in open(os.path.join(path, "args")).read().split("\n") if line]
        yield name, args
    # Profiles made for the page: launch ranges that fail the checks.
    extra = os.path.join(source, "tests", "html", "profiles")
    for name in sorted(os.listdir(extra)):
        if name.endswith(".yaml"):
            yield "html-" + name[:-5], ["--platform", os.path.join(extra, name), "--", "-c:PRA"]


def check_scenario(options, html5lib, chromium, name, args):
    page = os.path.join(options.out, name + ".html")
    report_file = os.path.join(options.out, name + ".json")
    for stale in (page, report_file):
        if os.path.exists(stale):
            os.remove(stale)
    # Host options go before "--", which hands the rest to the diagnostic.
    split = args.index("--") if "--" in args else len(args)
    command = [options.quorlin64] + args[:split] + ["--html", page, "--json", report_file] + args[split:]
    done = subprocess.run(command, capture_output=True, timeout=120)
    need(done.returncode in (0, 1), "%s exited with %d: %s" % (command, done.returncode, done.stderr.decode()))
    need(os.path.exists(page), "no HTML page written")
    text = open(page, encoding="utf-8").read()
    validate_html5(html5lib, text)
    check_self_contained(text)
    report = json.load(open(report_file)) if os.path.exists(report_file) else None
    dom = run_chromium(chromium, page, os.path.join(options.out, name + ".png"))
    check_run_dom(dom_tree(html5lib, dom), report)
    check_map(options, chromium, html5lib, name, text)
    return report_file if report is not None else None


def check_summary(options, html5lib, chromium, reports):
    page = os.path.join(options.out, "fleet-summary.html")
    bad = os.path.join(options.out, "unreadable.json")
    with open(bad, "w") as f:
        f.write("{\n  \"schema\":\n")
    done = subprocess.run([options.quorlin64, "--summarize"] + reports + [bad, "--html", page],
                          capture_output=True, timeout=300)
    need(done.returncode == 0, "summary exited with %d: %s" % (done.returncode, done.stderr.decode()))
    text = open(page, encoding="utf-8").read()
    validate_html5(html5lib, text)
    check_self_contained(text)
    tree = dom_tree(html5lib, run_chromium(chromium, page, os.path.join(options.out, "fleet-summary.png")))
    table = next(t for t in tree.iter("table") if t.get("id") == "summary")
    rows = table.find("tbody").findall("tr")
    need(len(rows) == len(reports) + 1, "summary rows %d for %d inputs" % (len(rows), len(reports) + 1))
    need(rows[-1].get("class") == "unreadable" and "unreadable.json:3: not JSON" in text_of(rows[-1]),
         "the unreadable input's row: %r" % text_of(rows[-1]))
    ids = sorted({f["id"] for r in reports for f in json.load(open(r))["findings"]})
    heads = [text_of(th) for th in table.find("thead").iter("th") if th.get("class") == "finding"]
    need(sorted(heads) == ids, "finding columns %s, expected %s" % (heads, ids))
    for row, report in zip(rows, reports):
        hits = [heads[i] for i, td in enumerate(row.findall("td")[3:3 + len(heads)]) if text_of(td) == "X"]
        need(sorted(hits) == sorted(f["id"] for f in json.load(open(report))["findings"]),
             "row %s marks %s" % (report, hits))


def self_test(options, html5lib, chromium):
    """Each check must catch the fault it is there for."""
    good = ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>t</title></head>"
            "<body><p>x</p></body></html>\n")
    cases = [
        ("script error", good.replace("<p>x</p>", "<p>x</p><script>noSuchFunction();</script>"), "browser"),
        ("not HTML5", good.replace("<p>x</p>", "<p>x</div>"), "validator"),
        ("no doctype", good.replace("<!DOCTYPE html>\n", ""), "validator"),
        ("fetches", good.replace("<p>x</p>", "<img src=\"https://example.invalid/a.png\" alt=\"\">"), "fetch"),
    ]
    def picture(body):
        return good.replace("<p>x</p>", "<svg id=\"memory-map-picture\" xmlns=\"http://www.w3.org/2000/svg\" "
                            "width=\"300\" height=\"100\" viewBox=\"0 0 300 100\">%s</svg>" % body)
    cases += [
        ("labels overlap", picture("<text x=\"10\" y=\"20\">gap of 0x100</text><text x=\"40\" y=\"24\">TSEG base</text>"),
         "map"),
        ("label leaves the picture", picture("<text x=\"250\" y=\"20\">The heap and the SINIT region overlap.</text>"),
         "map"),
        ("label on a bracket", picture("<g class=\"mark\" data-relation=\"overlap\"><path class=\"mark\" "
                                       "d=\"M20 10 h6 V60 h-6\"/></g><text x=\"10\" y=\"40\">overlap</text>"), "map"),
        ("leaders cross", picture("<text x=\"10\" y=\"20\">a</text><path class=\"leader\" d=\"M10 50 H20 L60 90\"/>"
                                  "<path class=\"leader\" d=\"M10 60 H20 L60 70\"/>"), "map"),
    ]
    check_map(options, chromium, html5lib, "self-map-good",
              picture("<text x=\"10\" y=\"20\">a</text><text x=\"10\" y=\"40\">b</text>"
                      "<path class=\"leader\" d=\"M10 50 H20 L60 70\"/><path class=\"leader\" d=\"M10 60 H20 L60 90\"/>"))
    validate_html5(html5lib, good)
    check_self_contained(good)
    run_chromium(chromium, write(options.out, "self-good.html", good), os.path.join(options.out, "self-good.png"))
    for name, text, check in cases:
        page = write(options.out, "self-%s.html" % name.replace(" ", "-"), text)
        try:
            if check == "validator":
                validate_html5(html5lib, text)
            elif check == "fetch":
                check_self_contained(text)
            elif check == "map":
                check_map(options, chromium, html5lib, "self-" + name.replace(" ", "-"), text)
            else:
                run_chromium(chromium, page, page + ".png")
        except CheckError:
            continue
        raise CheckError("the %s check missed: %s" % (check, name))


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quorlin64", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--out", required=True, help="folder for the pages, reports and screenshots")
    parser.add_argument("--chromium")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--self-test", action="store_true")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    html5lib = load_html5lib()
    chromium = find_chromium(options.chromium)
    if options.self_test:
        self_test(options, html5lib, chromium)
        print("check_html self-test: every check caught its fault")
        return 0
    failures = []
    reports = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        futures = {pool.submit(check_scenario, options, html5lib, chromium, name, args): name
                   for name, args in scenario_runs(options.source)}
        for future in concurrent.futures.as_completed(futures):
            name = futures[future]
            try:
                report = future.result()
                if report:
                    reports.append(report)
                print("ok   %s" % name)
            except (CheckError, subprocess.TimeoutExpired, StopIteration) as error:
                failures.append(name)
                print("FAIL %s: %s" % (name, error))
    try:
        check_summary(options, html5lib, chromium, sorted(reports))
        print("ok   fleet summary")
    except (CheckError, StopIteration) as error:
        failures.append("fleet summary")
        print("FAIL fleet summary: %s" % error)
    print("pages and screenshots in %s" % options.out)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
