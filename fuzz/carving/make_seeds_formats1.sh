#!/usr/bin/env bash
# Seeds of the carving fuzz target for pictures, archives, box media and TIFF: every committed sample of
# tests/data/carving/formats1 behind the 3-byte head, and hostile starts (loops and floods the analysers
# must end in bounded time).
#
#   make_seeds_formats1.sh OUTDIR
set -euo pipefail
out=${1:?usage: make_seeds_formats1.sh OUTDIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$out"
for f in "$here"/../../tests/data/carving/formats1/*; do
    case "$f" in *.sh) continue ;; esac
    { printf '\0\0\0'; cat "$f"; } >"$out/formats1_$(basename "$f")"
done
python3 - "$out" <<'PY'
import os, struct, sys
out = sys.argv[1]
head = b"\0\0\0"
def seed(name, data):
    open(os.path.join(out, "hostile_" + name), "wb").write(head + data)
seed("rar_size0", b"Rar!\x1A\x07\x00" + b"\0\0\x73\0\0\x0D\0" + bytes(6) + b"\0\0\x74\0\0\0\0" * 8)
tiff = b"II*\0\x08\0\0\0" + struct.pack("<H", 3)
tiff += struct.pack("<HHII", 256, 3, 1, 64) + struct.pack("<HHII", 273, 4, 4194304, 64)
tiff += struct.pack("<HHII", 330, 4, 1, 8) + bytes(4)
seed("tiff_strips_loop", tiff)
seed("ico_huge", b"\0\0\1\0\1\0\0\0\0\0\1\0\x20\0\xFF\xFF\xFF\x7F\x16\0\0\0" + bytes(1002))
seed("zip_flood", b"PK\3\4" + bytes(26) + b"PK\1\2" + bytes(42) + b"PK\1\2" * 200)
seed("qt_tiny_boxes", b"\0\0\0\x10ftypisom\0\0\0\0" + b"\0\0\0\x08free" * 400)
seed("gif_subblocks", b"GIF89a\1\0\1\0\0\0\0," + bytes(9) + b"\2" + b"\xFF" * 4000)
seed("ar_members", b"!<arch>\n" + (b"a.o/" + b" " * 44 + b"0         `\n") * 100)
seed("lha_chain", (b"\x16\0-lh0-" + bytes(14) + b"\0" + bytes(3)) * 60)
PY
