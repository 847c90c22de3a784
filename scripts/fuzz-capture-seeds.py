#!/usr/bin/env python3
"""Cuts real captures into the seeds of the loader fuzz targets.

    scripts/fuzz-capture-seeds.py [--sealed] OUT_FOLDER CAPTURE...

A capture of a whole run is some 300 KB of YAML, far too much for one fuzz
execution, so each seed is a complete capture of a few facts: the capture's
top-level scalars, one section with a window of at most eight items of each
of its lists, and the capture section with the first two items of each of
its lists. Windows are taken at several places of long lists (the memory
regions run from the RSDP scan to the QEL registers and the heap). Seeds
are named after the capture, the section and the window.

A seed is the body of a capture: without its first line and end record,
which the capture target adds to every input. With --sealed each seed is
sealed as scripts/seal-capture.py seals a capture (the profile target's
seeds, handed to the loader as they are).
"""
import hashlib
import importlib.util
import pathlib
import sys

WINDOW = 8
CAPTURE_ITEMS = 2
PLACES = 5  # windows over a long list
LIMIT = 4096  # bytes a seed may have


def indent(line):
    return len(line) - len(line.lstrip(" "))


def top_level(lines):
    """(scalars, {section: lines}) in order of appearance."""
    scalars, sections, current = [], {}, None
    for line in lines:
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if indent(line) == 0:
            key, _, rest = line.partition(":")
            if rest.strip():
                scalars.append(line)
                current = None
            else:
                current = key
                sections[current] = [line]
        elif current is not None:
            sections[current].append(line)
    return scalars, sections


def item_indent(block):
    indents = [indent(l) for l in block[1:] if l.lstrip().startswith("- ")]
    return min(indents) if indents else None


def longest_list(block):
    """Items in the longest run of list items of the block's outer lists."""
    level = item_indent(block)
    if level is None:
        return 0
    best = run = 0
    for line in block[1:]:
        if indent(line) == level and line.lstrip().startswith("- "):
            run += 1
            best = max(best, run)
        elif indent(line) < level:
            run = 0
    return best


def window(block, start, count):
    """The block with items [start, start + count) of each of its outer
    lists; lines that are not inside an item are always kept."""
    level = item_indent(block)
    if level is None:
        return list(block)
    kept, index, keep = [block[0]], -1, False
    for line in block[1:]:
        if indent(line) == level and line.lstrip().startswith("- "):
            index += 1
            keep = start <= index < start + count
        elif indent(line) < level:
            index, keep = -1, True
            kept.append(line)
            continue
        if keep:
            kept.append(line)
    return kept


def seeds_of(name, text):
    lines = text.splitlines()
    scalars, sections = top_level(lines)
    if "capture" not in sections:
        return {}
    capture = window(sections["capture"], 0, CAPTURE_ITEMS)
    out = {}

    def add(label, body):
        seed = "\n".join(scalars + body + capture) + "\n"
        if len(seed.encode()) <= LIMIT:
            out["%s-%s" % (name, label)] = seed

    add("capture", [])
    for section, block in sections.items():
        if section == "capture":
            continue
        items = longest_list(block)
        starts = sorted({0} | {max(0, (items - WINDOW) * i // (PLACES - 1)) for i in range(PLACES)})
        for start in starts if items > WINDOW else [0]:
            count = WINDOW
            while count > 0:
                body = window(block, start, count)
                if len(("\n".join(scalars + body + capture) + "\n").encode()) <= LIMIT:
                    break
                count //= 2
            add("%s-%d" % (section, start), window(block, start, max(count, 1)))
    return out


def sealer():
    """seal() of scripts/seal-capture.py."""
    path = pathlib.Path(__file__).resolve().parent / "seal-capture.py"
    spec = importlib.util.spec_from_file_location("seal_capture", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.seal


def main():
    args = sys.argv[1:]
    seal = None
    if args[:1] == ["--sealed"]:
        seal, args = sealer(), args[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    folder = pathlib.Path(args[0])
    folder.mkdir(parents=True, exist_ok=True)
    seen = set()
    for path in args[1:]:
        capture = pathlib.Path(path)
        name = capture.stem if capture.stem != "capture" else "rig-" + capture.parent.name
        for seed_name, seed in sorted(seeds_of(name, capture.read_text()).items()):
            digest = hashlib.sha256(seed.encode()).digest()
            if digest in seen:
                continue
            seen.add(digest)
            data = seed.encode()
            (folder / seed_name).write_bytes(seal(data) if seal else data)


if __name__ == "__main__":
    main()
