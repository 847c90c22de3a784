#!/usr/bin/env python3
"""Expected PCR17 and PCR18 values after a launch, computed with hashlib
independently of the program, for the replay tests. Run it when the vectors
change; it rewrites vectors.txt beside it (inputs and results)."""
import hashlib
import struct
from pathlib import Path

SINIT_DWORDS = 0x140  # a 0x500-byte module
# HeaderLen and ScratchSize (4-byte units): the usual header puts the
# information table at 0x4C0; a header with a 3072-bit key and a larger
# scratch area (header version 0x30000) puts it at 0x6C0.
USUAL_HEADER = (0xA1, 0x8F)
LONG_KEY_HEADER = (0xE0, 0xD0)


def sinit_module(dwords=SINIT_DWORDS, header=USUAL_HEADER):
    m = bytearray((i * 7 + 3) & 0xFF for i in range(dwords * 4))
    struct.pack_into("<I", m, 0x04, header[0])
    struct.pack_into("<I", m, 0x18, dwords)
    struct.pack_into("<I", m, 0x7C, header[1])
    return bytes(m)


def sha1(b):
    return hashlib.sha1(b).digest()


def extend(p, m):
    return sha1(p + m)


def pattern(seed, n):
    return bytes((seed + 13 * i) & 0xFF for i in range(n))


def case(name, version, capabilities, policy_control, mseg_valid, dwords=SINIT_DWORDS,
         header=USUAL_HEADER):
    return dict(name=name, version=version, capabilities=capabilities,
                sinit_dwords=dwords, header_len=header[0], scratch_size=header[1],
                policy_control=policy_control, mseg_valid=mseg_valid,
                edx_senter_flags=0x00000020, scrtm_status=0x00000001,
                bios_acm_id=pattern(0x11, 20), stm_hash=pattern(0x22, 20),
                lcp_policy_hash=pattern(0x33, 20), mle_hash=pattern(0x44, 20),
                aux=pattern(0x55, 20), public_key=pattern(0x66, 32))


CASES = [
    case("legacy-v7-capabilities-hashed", 7, 0x00000001, 0x00000004, 0),
    case("legacy-v7-capabilities-zero", 7, 0x00000001, 0x00000000, 0),
    case("legacy-v8-scrtm-status", 8, 0x00000001, 0x00000004, 0),
    case("legacy-v6-sinit-digest", 6, 0x00000001, 0x00000000, 0),
    case("details-no-stm", 8, 0x00000028, 0x00000000, 1),
    case("details-stm-extended", 8, 0x00000028, 0x00000000, 8),
    case("legacy-v7-long-key-header", 7, 0x00000001, 0x00000004, 0, 0x200, LONG_KEY_HEADER),
]


def compute(c):
    module = sinit_module(c["sinit_dwords"], (c["header_len"], c["scratch_size"]))
    table = (c["header_len"] + c["scratch_size"]) * 4
    digest = hashlib.sha256(module[:0x80] + module[table:]).digest()
    measurement = sha1(digest + struct.pack("<I", c["edx_senter_flags"]))
    sinit_pcr17 = extend(bytes(20), measurement)
    sinit_hash = sinit_pcr17 if c["version"] >= 7 else digest[:20]
    r = dict(sinit_digest=digest, sinit_pcr17=sinit_pcr17, sinit_hash=sinit_hash)
    le = lambda v: struct.pack("<I", v)
    if c["capabilities"] & 0x20:
        p = extend(sinit_pcr17, c["aux"])
        p = extend(p, sha1(le(c["scrtm_status"])))
        p = extend(p, sha1(le(c["policy_control"])))
        p = extend(p, c["lcp_policy_hash"])
        if c["capabilities"] & c["mseg_valid"] & 0x08:
            p = extend(p, c["stm_hash"])
        p = extend(p, sha1(le(c["capabilities"])))
        p = extend(p, c["mle_hash"])
        q = extend(bytes(20), sha1(c["public_key"]))
        q = extend(q, sha1(le(c["scrtm_status"])))
        q = extend(q, sha1(le(c["capabilities"])))
        q = extend(q, sha1(le(c["policy_control"])))
        q = extend(q, c["lcp_policy_hash"])
        r.update(details_pcr17=p, authorities_pcr18=q, tpm_pcr17=p, tpm_pcr18=q)
    else:
        msg = (c["bios_acm_id"] + struct.pack("<Q", c["mseg_valid"]) + c["stm_hash"] +
               le(c["policy_control"]) + c["lcp_policy_hash"] +
               (le(c["capabilities"]) if c["policy_control"] & 4 else bytes(4)))
        if c["version"] >= 8:
            msg += le(c["scrtm_status"])
        combined = sha1(msg)
        pcr17 = extend(sinit_pcr17, combined)
        pcr18 = extend(bytes(20), c["mle_hash"])
        r.update(combined_hash=combined, legacy_pcr17=pcr17, legacy_pcr18=pcr18,
                 tpm_pcr17=pcr17, tpm_pcr18=pcr18)
    return r


def main():
    out = ["# Written by make_vectors.py; inputs, then the values hashlib computed.",
           f"sinit-dwords {SINIT_DWORDS:#x}",
           "sinit-sha256 " + hashlib.sha256(sinit_module()).hexdigest(), ""]
    for c in CASES:
        r = compute(c)
        out.append(f"case {c['name']}")
        for k in ("version", "capabilities", "policy_control", "mseg_valid",
                  "edx_senter_flags", "scrtm_status", "sinit_dwords", "header_len",
                  "scratch_size"):
            out.append(f"{k.replace('_', '-')} {c[k]:#x}")
        for k in ("bios_acm_id", "stm_hash", "lcp_policy_hash", "mle_hash", "aux",
                  "public_key"):
            out.append(f"{k.replace('_', '-')} {c[k].hex()}")
        for k, v in r.items():
            out.append(f"{k.replace('_', '-')} {v.hex()}")
        out.append("end")
        out.append("")
    Path(__file__).with_name("vectors.txt").write_text("\n".join(out))


if __name__ == "__main__":
    main()
