#!/usr/bin/env python3
"""Writes the seed corpora of the parser fuzz targets (fuzz/corpus/parse_*)
from the seeds of the whole-program targets, whose inputs they share or
extend by a small header. Run it after the whole-program seeds change:

    scripts/fuzz-parser-seeds.py

The profile and capture loader seeds come from real profiles and captures:
scripts/fuzz-capture-seeds.sh makes those.
"""
import pathlib
import shutil
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"


def seeds(target):
    return sorted(p for p in (CORPUS / target).iterdir() if p.is_file())


def fresh(target):
    folder = CORPUS / target
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    return folder


def copy(source, target):
    folder = fresh(target)
    for seed in seeds(source):
        shutil.copyfile(seed, folder / seed.name)


def drhd_bases(table):
    """The register base of each DRHD, in table order."""
    bases, offset = [], 48
    while offset + 4 <= len(table):
        kind, length = struct.unpack_from("<HH", table, offset)
        if length < 4:
            break
        if kind == 0 and offset + 16 <= len(table):
            bases.append(struct.unpack_from("<Q", table, offset + 8)[0])
        offset += length
    return (bases + [0, 0, 0])[:3]


def main():
    for same in ("heap", "tpm2_eventlog", "pcr_eventlog", "madt", "cmdline"):
        copy(same, "parse_" + same)

    # First byte, bit 0: the module is the file given with -a, else in flash.
    folder = fresh("parse_acm")
    for seed in seeds("acm"):
        module = seed.read_bytes()
        (folder / ("flash-" + seed.name)).write_bytes(b"\x00" + module)
        (folder / ("file-" + seed.name)).write_bytes(b"\x01" + module)

    # One byte of flags before the responses (fuzz/ParseTpm.h).
    folder = fresh("parse_tpm12")
    for source, path in (("tpm12_tis", 0), ("tpm12_firmware", 1)):
        for seed in seeds(source):
            for flags in (0, 2, 4, 6, 12, 0x14):
                name = "%s-flags-%d" % (seed.name, flags | path)
                (folder / name).write_bytes(bytes([flags | path]) + seed.read_bytes())
    folder = fresh("parse_tpm20")
    for seed in seeds("tpm20"):
        for flags in (0, 2, 4, 6, 0x14):
            (folder / ("%s-flags-%d" % (seed.name, flags))).write_bytes(
                bytes([flags]) + seed.read_bytes())

    # Family, flags and the three engine bases the DRHDs are tested against
    # (here the table's own, so the seeds reach the per-engine checks).
    folder = fresh("parse_dmar")
    for seed in seeds("dmar"):
        table = seed.read_bytes()
        header = struct.pack("<3Q", *drhd_bases(table))
        for family, flags in ((0, 0), (1, 6), (2, 2), (2, 6), (3, 1), (8, 0)):
            name = "%s-family-%d-flags-%d" % (seed.name, family, flags)
            (folder / name).write_bytes(bytes([family, flags]) + header + table)


if __name__ == "__main__":
    main()
