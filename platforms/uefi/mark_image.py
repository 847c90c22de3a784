#!/usr/bin/env python3
"""Checks the layout of a PE32+ UEFI image and marks it NX-compatible.

A loader that honours IMAGE_DLLCHARACTERISTICS_NX_COMPAT may map each
section with only the rights its flags give (code read-only, data not
executable), so the mark is only set on an image that can run that way:

- the sections are page-aligned (SectionAlignment 4 KiB, every section's
  address a multiple of it), so no page holds two sections;
- no section is both writable and executable;
- every relocation that gnu-efi's crt0 applies itself (the ELF RELA table
  carried in the image) writes into a writable, non-executable section;
- no COFF symbol table is appended (it is never loaded; objcopy --strip-all
  leaves it out).

The PE layout is that of the PE/COFF specification (COFF file header,
optional header PE32+, section table); the checksum is recomputed after the
mark. Exit status 0 when the image was marked (or already was), 1 with the
reasons otherwise. `--check` only verifies that the image is marked.
"""

import argparse
import struct
import sys
from pathlib import Path

PAGE = 0x1000
PE32_PLUS = 0x20B
NX_COMPAT = 0x0100
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
# Offsets inside the PE32+ optional header.
OPT_CHECKSUM = 64
OPT_DLL_CHARACTERISTICS = 70
OPT_SECTION_ALIGNMENT = 32
R_X86_64_NONE = 0
R_X86_64_RELATIVE = 8


class ImageError(Exception):
    pass


class Image:
    def __init__(self, data):
        self.data = bytearray(data)
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise ImageError("not a PE image (no MZ header)")
        (self.pe,) = struct.unpack_from("<I", data, 0x3C)
        if self.pe > len(data) - 24 or data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ImageError("not a PE image (no PE signature)")
        coff = self.pe + 4
        (_, self.section_count, _, self.symbol_table, self.symbol_count,
         optional_size, _) = struct.unpack_from("<HHIIIHH", data, coff)
        self.optional = coff + 20
        if optional_size < 112 or self.optional + optional_size > len(data):
            raise ImageError("optional header truncated")
        (magic,) = struct.unpack_from("<H", data, self.optional)
        if magic != PE32_PLUS:
            raise ImageError(f"optional header magic 0x{magic:X}, not PE32+")
        table = self.optional + optional_size
        if table + 40 * self.section_count > len(data):
            raise ImageError("section table truncated")
        self.sections = []
        for i in range(self.section_count):
            raw = struct.unpack_from("<8sIIIIIIHHI", data, table + 40 * i)
            name = raw[0].rstrip(b"\0").decode("ascii", "replace")
            self.sections.append({"name": name, "vsize": raw[1], "va": raw[2], "rawsize": raw[3],
                                  "rawptr": raw[4], "flags": raw[9]})

    def u16(self, offset):
        return struct.unpack_from("<H", self.data, self.optional + offset)[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, self.optional + offset)[0]

    def section_at(self, rva, length):
        for s in self.sections:
            if s["va"] <= rva and rva + length <= s["va"] + max(s["vsize"], s["rawsize"]):
                return s
        return None

    def nx_compatible(self):
        return self.u16(OPT_DLL_CHARACTERISTICS) & NX_COMPAT != 0

    def layout_problems(self):
        problems = []
        alignment = self.u32(OPT_SECTION_ALIGNMENT)
        if alignment % PAGE != 0:
            problems.append(f"section alignment 0x{alignment:X} is not a multiple of 4 KiB")
        for s in self.sections:
            if s["va"] % PAGE != 0:
                problems.append(f"section {s['name']} at 0x{s['va']:X} is not page-aligned")
            if s["flags"] & SCN_MEM_WRITE and s["flags"] & SCN_MEM_EXECUTE:
                problems.append(f"section {s['name']} is both writable and executable")
        if self.symbol_table != 0 or self.symbol_count != 0:
            problems.append(f"a COFF symbol table of {self.symbol_count} symbols is appended")
        problems += self.relocation_problems()
        return problems

    def relocation_problems(self):
        """crt0 adds the load address at each R_X86_64_RELATIVE offset of the
        .rela section: each one must land in a writable, non-executable
        section, or the write would fault under NX protection."""
        rela = next((s for s in self.sections if s["name"] == ".rela"), None)
        if rela is None:
            return []
        start, size = rela["rawptr"], min(rela["vsize"], rela["rawsize"])
        if start + size > len(self.data):
            return [".rela runs past the end of the file"]
        problems = []
        for at in range(start, start + size - size % 24, 24):
            offset, info, _ = struct.unpack_from("<QQq", self.data, at)
            kind = info & 0xFFFFFFFF
            if kind == R_X86_64_NONE:
                continue
            if kind != R_X86_64_RELATIVE:
                problems.append(f"relocation type {kind} at 0x{offset:X}")
                continue
            target = self.section_at(offset, 8)
            if target is None:
                problems.append(f"relocation at 0x{offset:X} lies in no section")
            elif not target["flags"] & SCN_MEM_WRITE or target["flags"] & SCN_MEM_EXECUTE:
                problems.append(f"relocation at 0x{offset:X} writes into {target['name']}, "
                                "which is not writable data")
        return problems

    def mark_nx_compatible(self):
        at = self.optional + OPT_DLL_CHARACTERISTICS
        struct.pack_into("<H", self.data, at, self.u16(OPT_DLL_CHARACTERISTICS) | NX_COMPAT)
        struct.pack_into("<I", self.data, self.optional + OPT_CHECKSUM, self.checksum())

    def checksum(self):
        """The PE image checksum: 16-bit one's-complement-style sum of the
        file with the checksum field taken as zero, plus the file length."""
        data = bytes(self.data)
        field = self.optional + OPT_CHECKSUM
        data = data[:field] + b"\0\0\0\0" + data[field + 4:]
        if len(data) % 2:
            data += b"\0"
        total = 0
        for (word,) in struct.iter_unpack("<H", data):
            total += word
            total = (total & 0xFFFF) + (total >> 16)
        return (total + len(self.data)) & 0xFFFFFFFF


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image")
    parser.add_argument("--check", action="store_true", help="only check that the image is marked")
    args = parser.parse_args()
    path = Path(args.image)
    try:
        image = Image(path.read_bytes())
    except (OSError, ImageError) as e:
        print(f"{path.name}: {e}", file=sys.stderr)
        return 1
    problems = image.layout_problems()
    if args.check:
        if not image.nx_compatible():
            problems.append("not marked NX-compatible")
    elif not problems and not image.nx_compatible():
        image.mark_nx_compatible()
        path.write_bytes(image.data)
    if problems:
        print(f"{path.name}: cannot run NX-compatible:\n  " + "\n  ".join(problems), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
