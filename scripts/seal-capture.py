#!/usr/bin/env python3
"""Seals a capture again after an edit by hand, or one saved before captures
were sealed: puts the first line "# QUORLIN64 capture" in front when it is
missing and writes a new end record ("# end of capture: N bytes, sha256 H")
for the bytes before it, replacing the old one. The file is replaced whole.

    scripts/seal-capture.py FILE [FILE...]

Only seal a file you have read: the end record is what tells a replay that
the capture is whole."""
import hashlib
import os
import sys
import tempfile

FIRST_LINE = b"# QUORLIN64 capture\n"
END_RECORD = b"# end of capture: "


def seal(data: bytes) -> bytes:
    if not data.startswith(FIRST_LINE):
        data = FIRST_LINE + data
    if not data.endswith(b"\n"):
        data += b"\n"
    last = data.rfind(b"\n", 0, len(data) - 1) + 1
    if data.startswith(END_RECORD, last):
        data = data[:last]
    digest = hashlib.sha256(data).hexdigest().encode()
    return data + END_RECORD + str(len(data)).encode() + b" bytes, sha256 " + digest + b"\n"


def main(paths):
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    for path in paths:
        with open(path, "rb") as f:
            sealed = seal(f.read())
        folder = os.path.dirname(os.path.abspath(path))
        fd, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(sealed)
                f.flush()
                os.fsync(f.fileno())
            os.chmod(temporary, os.stat(path).st_mode & 0o7777)
            os.replace(temporary, path)
        except BaseException:
            os.unlink(temporary)
            raise
        print(f"{path}: sealed ({len(sealed)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
