#!/usr/bin/env python3
"""mark_image.py on small PE32+ images built here: it marks an image whose
layout allows NX protection, and refuses (leaving the file as it was) one
whose layout does not, naming the reason."""

import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[3] / "platforms" / "uefi" / "mark_image.py"

CODE = 0x60000020   # CNT_CODE | MEM_EXECUTE | MEM_READ
DATA = 0xC0000040   # CNT_INITIALIZED_DATA | MEM_READ | MEM_WRITE
RDONLY = 0x40000040  # CNT_INITIALIZED_DATA | MEM_READ
WX = 0xE0000020      # code that is writable too
RELATIVE, ABS64 = 8, 1


def rela(*entries):
    return b"".join(struct.pack("<QQq", offset, kind, 0) for offset, kind in entries)


def pe_image(sections, section_alignment=0x1000, symbols=(0, 0)):
    """sections: (name, rva, flags, raw bytes). Headers in the first 0x400
    bytes, each section's bytes at the next 0x200 boundary."""
    header_size = 0x400
    table = b""
    body = b""
    offset = header_size
    for name, rva, flags, raw in sections:
        raw = raw.ljust((len(raw) + 0x1FF) // 0x200 * 0x200 or 0x200, b"\0")
        table += struct.pack("<8sIIIIIIHHI", name.encode(), len(raw), rva, len(raw), offset,
                             0, 0, 0, 0, flags)
        body += raw
        offset += len(raw)
    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<II", optional, 32, section_alignment, 0x200)
    struct.pack_into("<I", optional, 60, header_size)
    struct.pack_into("<H", optional, 68, 10)  # EFI application
    struct.pack_into("<I", optional, 108, 16)
    coff = struct.pack("<HHIIIHH", 0x8664, len(sections), 0, symbols[0], symbols[1],
                       len(optional), 0x206)
    head = bytearray(b"MZ".ljust(0x40, b"\0"))
    struct.pack_into("<I", head, 0x3C, 0x40)
    head += b"PE\0\0" + coff + optional + table
    return bytes(head.ljust(header_size, b"\0")) + body


def good(**changes):
    sections = {".text": (".text", 0x1000, CODE, b"\xC3"),
                ".data": (".data", 0x2000, DATA, b"\0" * 16),
                ".rela": (".rela", 0x3000, RDONLY, rela((0x2008, RELATIVE)))}
    sections.update(changes)
    return [s for s in sections.values() if s is not None]


def dll_characteristics(data):
    return struct.unpack_from("<H", data, 0x40 + 24 + 70)[0]


def run(path, *options):
    return subprocess.run([sys.executable, str(SCRIPT), *options, str(path)],
                          capture_output=True, text=True, timeout=60)


class MarkImage(unittest.TestCase):
    def test_layouts(self):
        cases = [
            ("page-aligned, W^X, relocations into data", pe_image(good()), None),
            ("no relocation table at all", pe_image(good(**{".rela": None})), None),
            ("a writable code section", pe_image(good(**{".text": (".text", 0x1000, WX, b"\xC3")})),
             ".text is both writable and executable"),
            ("a section off a page boundary",
             pe_image(good(**{".data": (".data", 0x2800, DATA, b"\0" * 16)})),
             "section .data at 0x2800 is not page-aligned"),
            ("sections aligned to 512 bytes", pe_image(good(), section_alignment=0x200),
             "section alignment 0x200 is not a multiple of 4 KiB"),
            ("a symbol table appended", pe_image(good(), symbols=(0x1000, 3)),
             "a COFF symbol table of 3 symbols is appended"),
            ("a self-relocation into code",
             pe_image(good(**{".rela": (".rela", 0x3000, RDONLY, rela((0x1000, RELATIVE)))})),
             "relocation at 0x1000 writes into .text"),
            ("a self-relocation into read-only data",
             pe_image(good(**{".rela": (".rela", 0x3000, RDONLY, rela((0x3000, RELATIVE)))})),
             "relocation at 0x3000 writes into .rela"),
            ("a self-relocation outside every section",
             pe_image(good(**{".rela": (".rela", 0x3000, RDONLY, rela((0x9000, RELATIVE)))})),
             "relocation at 0x9000 lies in no section"),
            ("a relocation crt0 does not apply",
             pe_image(good(**{".rela": (".rela", 0x3000, RDONLY, rela((0x2008, ABS64)))})),
             "relocation type 1 at 0x2008"),
            ("not a PE image", b"\x7fELF" + bytes(200), "not a PE image"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for what, data, problem in cases:
                with self.subTest(what):
                    path = Path(folder) / "image.efi"
                    path.write_bytes(data)
                    result = run(path)
                    if problem is None:
                        self.assertEqual(result.returncode, 0, result.stderr)
                        marked = path.read_bytes()
                        self.assertEqual(dll_characteristics(marked), 0x0100)
                        # Only the mark and the checksum changed.
                        self.assertEqual(len(marked), len(data))
                        changed = [i for i in range(len(data)) if marked[i] != data[i]]
                        self.assertTrue(all(0x40 + 24 + 64 <= i < 0x40 + 24 + 72 for i in changed),
                                        changed)
                        self.assertEqual(run(path, "--check").returncode, 0)
                    else:
                        self.assertEqual(result.returncode, 1)
                        self.assertIn(problem, result.stderr)
                        self.assertEqual(path.read_bytes(), data)

    def test_check_refuses_an_unmarked_image(self):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "image.efi"
            path.write_bytes(pe_image(good()))
            result = run(path, "--check")
            self.assertEqual(result.returncode, 1)
            self.assertIn("not marked NX-compatible", result.stderr)


if __name__ == "__main__":
    unittest.main()
