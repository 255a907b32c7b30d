#!/usr/bin/env bash
# Seeds of the carving fuzz target: each committed sample of tests/data/carving/*/ (its first 64 KiB) behind
# the 3-byte head, with the matcher on and off, and hostile starts of the walking formats (sizes that
# point back, chunks that claim more than there is, pages and packets without end).
#   make_seeds.sh OUTDIR
set -euo pipefail
out=${1:?usage: make_seeds.sh OUTDIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$out"
python3 - "$here/../../tests/data/carving" "$out" <<'PY'
import os, struct, sys
src, out = sys.argv[1:3]
n = 0
def seed(name, body, head=0):
    global n
    open(os.path.join(out, "%03d_%s" % (n, name)), "wb").write(bytes([head, 0, 0]) + body)
    n += 1
for folder in sorted(f for f in os.listdir(src) if os.path.isdir(os.path.join(src, f))):
    for name in sorted(os.listdir(os.path.join(src, folder))):
        if name.endswith((".sh", ".py")):
            continue
        data = open(os.path.join(src, folder, name), "rb").read()[:65536]
        seed(name, data)
        seed(name + "_nomatcher", data[:8192], 1)
hostile = {
    "riff_list_loop": b"RIFF\xff\xff\xff\x7fAVI " + b"LIST\x04\x00\x00\x00movi" * 64,
    "riff_zero": b"RIFF\0\0\0\0WAVE" + b"data\0\0\0\0" * 64,
    "ogg_empty_pages": (b"OggS\0\0" + bytes(20) + b"\0") * 100,
    "mpeg_packets": b"\0\0\1\xba\x44" + bytes(9) + b"\0\0\1\xe0\0\0" * 200,
    "m2ts_head": (b"\0\0\0\1\x47\x40" + bytes(186)) * 8,
    "asf_small": bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c") + struct.pack("<Q", 25) + bytes(40),
    "flv_tags": b"FLV\1\5\0\0\0\x09\0\0\0\0" + (b"\x09\0\0\0" + bytes(7) + struct.pack(">I", 11)) * 100,
    "rm_chunks": b".RMF\0\0\0\x12" + bytes(10) + (b"DATA\0\0\0\x0a\0\0") * 100,
    "mxf_short": bytes.fromhex("060e2b34020501010d0102") + bytes(5) + b"\x00" + (bytes.fromhex("060e2b34") + bytes(12) + b"\x00") * 50,
    "ole2_difat_loop": bytes.fromhex("d0cf11e0a1b11ae1") + bytes(22) + b"\x09\0" + bytes(12) + struct.pack("<I", 200) + bytes(20) + struct.pack("<II", 0, 1000) + bytes(512 - 76) + bytes(4096),
    "mdb_pages": b"\0\1\0\0Standard Jet DB\0\1" + bytes(4096 - 21) + (b"\1\1" + bytes(4094)) * 4,
    "rtf_deep": b"{\\rtf1" + b"{" * 4000,
    "aac_frames": (b"\xff\xf1\x50\x80\x01\x1f\xfc" + bytes(1)) * 100,
    "mp3_frames": (b"\xff\xfb\x90\x00" + bytes(413)) * 120,
}
for name, data in hostile.items():
    seed(name, data)
    seed(name + "_nomatcher", data[:4096], 1)
PY
