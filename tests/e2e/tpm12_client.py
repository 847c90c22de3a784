"""An independent TPM 1.2 client for the firmware rig.

After a boot, the rig starts swtpm once more on a copy of the TPM state the
VM left behind and asks it, over its own data socket, for the facts the
TPM section shows: TPM_CAP_VERSION_VAL and the permanent and volatile flags
(TPM Main Part 2, 21.1 and 7.1-7.2). The commands are marshalled here, not by
the program under test, so a wrong field offset on either side shows up as
a difference.
"""

import shutil
import socket
import struct
import subprocess
from dataclasses import dataclass
from pathlib import Path

import firmware as fw

TPM_TAG_RQU_COMMAND = 0x00C1
TPM_TAG_RSP_COMMAND = 0x00C4
TPM_ORD_STARTUP = 0x00000099
TPM_ORD_GET_CAPABILITY = 0x00000065
TPM_ST_CLEAR = 0x0001
TPM_INVALID_POSTINIT = 0x00000026
TPM_CAP_FLAG = 0x00000004
TPM_CAP_FLAG_PERMANENT = 0x00000108
TPM_CAP_FLAG_VOLATILE = 0x00000109
TPM_CAP_VERSION_VAL = 0x0000001A


class TpmError(fw.RigError):
    pass


@dataclass
class Tpm12Facts:
    version: bytes     # TPM_CAP_VERSION_INFO as returned
    permanent: bytes   # TPM_PERMANENT_FLAGS (tag and 20 bytes)
    volatile: bytes    # TPM_STCLEAR_FLAGS (tag and 5 bytes)


def _exchange(sock, command):
    sock.sendall(command)
    header = b""
    while len(header) < 10:
        chunk = sock.recv(10 - len(header))
        if not chunk:
            raise TpmError("swtpm closed the connection")
        header += chunk
    tag, size, code = struct.unpack(">HII", header)
    if tag != TPM_TAG_RSP_COMMAND or size < 10 or size > 4096:
        raise TpmError(f"malformed response header {header.hex()}")
    body = b""
    while len(body) < size - 10:
        chunk = sock.recv(size - 10 - len(body))
        if not chunk:
            raise TpmError("swtpm closed the connection")
        body += chunk
    return code, body


def _get_capability(sock, cap_area, sub_cap):
    sub = struct.pack(">I", sub_cap) if sub_cap is not None else b""
    params = struct.pack(">II", cap_area, len(sub)) + sub
    command = struct.pack(">HII", TPM_TAG_RQU_COMMAND, 10 + len(params), TPM_ORD_GET_CAPABILITY)
    code, body = _exchange(sock, command + params)
    if code != 0:
        raise TpmError(f"GetCapability 0x{cap_area:X}/{sub_cap} returned 0x{code:X}")
    (resp_size,) = struct.unpack(">I", body[:4])
    if resp_size > len(body) - 4:
        raise TpmError("capability data shorter than its size")
    return body[4:4 + resp_size]


def query(state_dir, work_dir):
    """The TPM 1.2 facts of the TPM state in state_dir, read by a fresh swtpm
    on a copy of it (the original stays as the VM left it)."""
    copy = Path(work_dir) / "tpm-query"
    if copy.exists():
        shutil.rmtree(copy)
    shutil.copytree(state_dir, copy, ignore=shutil.ignore_patterns("*.sock", "*.ctrl"))
    data_sock = copy / "data.sock"
    proc = subprocess.Popen(
        ["swtpm", "socket", "--tpmstate", f"dir={copy}",
         "--server", f"type=unixio,path={data_sock}",
         "--ctrl", f"type=unixio,path={copy / 'ctrl.sock'}", "--flags", "not-need-init"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
        preexec_fn=fw._die_with_parent)
    try:
        fw.wait_for_path(data_sock, 10, "swtpm (query) socket")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(10)
            sock.connect(str(data_sock))
            startup = struct.pack(">HIIH", TPM_TAG_RQU_COMMAND, 12, TPM_ORD_STARTUP, TPM_ST_CLEAR)
            code, _ = _exchange(sock, startup)
            if code not in (0, TPM_INVALID_POSTINIT):
                raise TpmError(f"TPM_Startup returned 0x{code:X}")
            return Tpm12Facts(
                version=_get_capability(sock, TPM_CAP_VERSION_VAL, None),
                permanent=_get_capability(sock, TPM_CAP_FLAG, TPM_CAP_FLAG_PERMANENT),
                volatile=_get_capability(sock, TPM_CAP_FLAG, TPM_CAP_FLAG_VOLATILE))
    finally:
        fw.stop_process(proc)
        shutil.rmtree(copy, ignore_errors=True)


PERMANENT_NAMES = ["disable", "ownership", "deactivated", "readPubek", "disableOwnerClear",
                   "allowMaintenance", "physicalPresenceLifetimeLock",
                   "physicalPresenceHWEnable", "physicalPresenceCMDEnable", "CEKPUsed",
                   "TPMpost", "TPMpostLock", "FIPS", "operator", "enableRevokeEK", "nvLocked",
                   "readSRKPub", "tpmEstablished", "maintenanceDone", "disableFullDALogicInfo"]
VOLATILE_NAMES = ["deactivated", "disableForceClear", "physicalPresence",
                  "physicalPresenceLock", "bGlobalLock"]


def profile_section(facts, access, vid, did, rid, protocol="tcg"):
    """The `tpm:` section of a platform profile stating these facts, for the
    host program to print the same TPM section; protocol is the profile's
    firmware-protocol (tcg, or none for a program that drives the TIS)."""
    v = facts.version
    spec_level = struct.unpack(">H", v[6:8])[0]
    vendor_size = struct.unpack(">H", v[13:15])[0]
    vendor = v[15:15 + vendor_size]
    lines = ["tpm:", "  family: '1.2'", f"  firmware-protocol: {protocol}",
             f"  access: 0x{access:X}", f"  vid: 0x{vid:X}", f"  did: 0x{did:X}", f"  rid: 0x{rid:X}",
             "  version:", f"    major: {v[2]}", f"    minor: {v[3]}", f"    rev-major: {v[4]}",
             f"    rev-minor: {v[5]}", f"    spec-level: 0x{spec_level:04X}",
             f"    errata-rev: {v[8]}", f"    vendor-id: 0x{v[9:13].hex()}"]
    if vendor:
        lines.append(f"    vendor-specific: '{vendor.hex(' ')}'")
    lines.append("  permanent-flags:")
    lines += [f"    {n}: {b}" for n, b in zip(PERMANENT_NAMES, facts.permanent[2:])]
    lines.append("  volatile-flags:")
    lines += [f"    {n}: {b}" for n, b in zip(VOLATILE_NAMES, facts.volatile[2:])]
    return "\n".join(lines) + "\n"
