#!/usr/bin/env python3
"""Writes the two post-launch TPM 1.2 example platforms (legacy layout and
'Details'/'Authorities' layout) with a SINIT module and heap, TPM and QEL
values whose PCR17 and PCR18 replay, computed here with hashlib, match the
TPM's. Run it when the examples change."""
import hashlib
import struct
from pathlib import Path

from make_vectors import compute, sinit_module

ROOT = Path(__file__).resolve().parents[3]
EXAMPLES = ROOT / "examples"
CONTAINER = 0x7B000000
PUBLIC_KEY = bytes.fromhex("3C1A7E52904BD80611F26DA358C42E970B85E9337A41CC1F64D0925EA837F10C")
AUX = bytes.fromhex("000000002024011500 01B002".replace(" ", "")) + bytes(52)
BIOS_ACM_ID = AUX[:20]


def hexlines(b, indent):
    rows = []
    for i in range(0, len(b), 16):
        chunk = b[i:i + 16]
        rows.append(" " * indent + " ".join(f"{x:02X}" for x in chunk[:8]) +
                    ("  " + " ".join(f"{x:02X}" for x in chunk[8:]) if len(chunk) > 8 else ""))
    return "\n".join(rows)


def spaced(b):
    return " ".join(f"{x:02X}" for x in b)


def container(events):
    body = b""
    for pcr, etype, digest, data in events:
        body += struct.pack("<II", pcr, etype) + digest + struct.pack("<I", len(data)) + data
    size = 0x1000
    head = (b"QEL Event Container\0" + bytes(12) + bytes([1, 0, 1, 0]) +
            struct.pack("<IHH", size, 44, 44 + len(body)))
    return head + body


def example(name, layout, c):
    r = compute(c)
    measurement = hashlib.sha1(r["sinit_digest"] + struct.pack("<I", c["edx_senter_flags"])).digest()
    events = [(17, 0x402, measurement, b"")]
    if layout == "legacy":
        events.append((17, 0x40A, r["combined_hash"], b""))
    else:
        events.append((17, 0x40B, hashlib.sha1(struct.pack("<I", c["scrtm_status"])).digest(),
                       struct.pack("<I", c["scrtm_status"])))
        events.append((17, 0x40C, hashlib.sha1(struct.pack("<I", c["policy_control"])).digest(),
                       struct.pack("<I", c["policy_control"])))
    events.append((18, 0x404, c["mle_hash"], b""))
    log = container(events)
    text = f"""# Written by tests/measure/vectors/make_examples.py. The reference platform
# after a measured launch with a TPM 1.2 reached through its TIS registers,
# in the {'legacy measurement layout (OsSinitData Capabilities bit 5 clear)' if layout == 'legacy' else "'Details' and 'Authorities' layout (Capabilities bit 5 set)"}.
# The SINIT module lies at SINIT.BASE; SinitMleData, the AUX index, the
# public key and the TPM's PCR17 and PCR18 are the values the script
# computed, so the replay matches. OsSinitData points at a PCR event log
# container. Run it with -c:T.
format: 1
name: {name}
description: TPM 1.2 after a measured launch, {layout} PCR layout, with its event log
base: reference

memory:
  - name: mchbar
    base: 0xFED10000
    size: 0x50FC
  - name: mchbar-lock
    base: 0xFED150FC
    hex: '87 00 00 00'
    size: 0x304
  - name: mchbar-remap
    base: 0xFED15400
    hex: |
      01 00 D9 FE 00 00 00 00  00 00 00 00 00 00 00 00
      01 10 D9 FE 00 00 00 00
    size: 0x2C00
  # The SINIT region: the module the launch measured, then DRAM.
  - name: sinit-region
    base: 0x7B700000
    source: post-launch-sinit.bin
    size: 0x20000
  # The PCR event log container that OsSinitData names.
  - name: pcr-event-log
    base: {CONTAINER:#X}
    hex: |
{hexlines(log, 6)}
    size: 0x1000

qel:
  sts: 0x188C1             # SENTER.DONE after a measured launch
  ests: 0x0
  errorcode: 0xC0000001
  ver-fsbif: 0x80000000
  didvid: 0x00011E51B002
  ver-emif: 0x80000000
  sinit-base: 0x7B700000
  sinit-size: 0x20000
  heap-base: 0x7B720000
  heap-size: 0xE0000
  dpr: 0x7B800031
  registers:
    0x10: 0x1
  public-key: |
{hexlines(c['public_key'], 4)}

heap:
  bios-data:
    version: 5
    logical-processors: 4
    mle-flags: 0x1
    elements:
      - {{type: 1, major: 1, minor: 0, revision: 0}}
  os-mle-data:
    body:
      hex: '03 00 00 00 00 10 00 01'
  os-sinit-data:
    version: 6
    mle-page-table-base: 0x1000000
    mle-size: 0x52000
    pmr-low-size: 0x7B000000
    capabilities: {c['capabilities']:#x}
    rsdt-pointer: 0x7AFE0080
    ext-element: {{type: 5, size: 16, addr: {CONTAINER:#X}}}
  sinit-mle-data:
    version: {c['version']}
    bios-acm-id: '{spaced(c['bios_acm_id'])}'
    edx-senter-flags: {c['edx_senter_flags']:#x}
    mseg-valid: {c['mseg_valid']:#x}
    sinit-hash: '{spaced(r['sinit_hash'])}'
    mle-hash: '{spaced(c['mle_hash'])}'
    stm-hash: '{spaced(c['stm_hash'])}'
    lcp-policy-hash: '{spaced(c['lcp_policy_hash'])}'
    policy-control: {c['policy_control']:#x}
    sinit-mdrs: 0x0
    scrtm-status: {c['scrtm_status']:#x}

flash:
  modules:
    # BIOS ACM header: ModuleType 2, ChipsetID 0xB002, Flags 0x0001,
    # ModuleVendor 0x8086, Date 2024-01-15, Size 0x200 dwords.
    - address: 0xFFFE0000
      hex: |
        02 00 00 00 00 00 00 00 00 00 00 00 02 B0 01 00
        86 80 00 00 15 01 24 20 00 02 00 00 00 00 00 00
      size: 0x800

tpm:
  family: '1.2'
  firmware-protocol: none
  nv:
    - name: ps
      index: 0x50000001
      attributes: 0x00002000   # TPM_NV_PER_WRITEDEFINE
      write-define: true
      hex: |
        02 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00
        00 00 00 00 00 00 00 00
      size: 54
    - name: po
      index: 0x40000001
      attributes: 0x00000002   # TPM_NV_PER_OWNERWRITE
      hex: |
        02 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00
      size: 54
    - name: aux
      index: 0x50000003
      attributes: 0x00000001   # TPM_NV_PER_PPWRITE
      hex: |
{hexlines(c['aux'], 8)}
      size: 64
  pcrs:
    - index: 17
      hex: '{spaced(r['tpm_pcr17'])}'
    - index: 18
      hex: '{spaced(r['tpm_pcr18'])}'
"""
    (EXAMPLES / f"{name}.yaml").write_text(text)


def main():
    (EXAMPLES / "post-launch-sinit.bin").write_bytes(sinit_module())
    common = dict(edx_senter_flags=0x20, scrtm_status=0x1, bios_acm_id=BIOS_ACM_ID,
                  stm_hash=bytes(20), lcp_policy_hash=hashlib.sha1(b"lcp policy").digest(),
                  mle_hash=hashlib.sha1(b"mle").digest(), aux=AUX[:20], public_key=PUBLIC_KEY)
    legacy = dict(common, name="legacy", version=8, capabilities=0x1, policy_control=0x4,
                  mseg_valid=0)
    details = dict(common, name="details", version=8, capabilities=0x22, policy_control=0x0,
                   mseg_valid=0)
    example("post-launch-tpm12-legacy", "legacy", legacy)
    example("post-launch-tpm12-details", "details", details)


if __name__ == "__main__":
    main()
