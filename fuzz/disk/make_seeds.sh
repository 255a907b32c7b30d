#!/usr/bin/env bash
# Makes the seed corpus of the RAID structure-count target: small volumes made by their own mkfs, each
# holding a deflated ZIP file (the count inflates its entries to prove the file), whole and behind an MBR.
#
#   make_seeds.sh OUTDIR
#
# OUTDIR gets raid_structures/. A volume whose tool is missing is left out.
set -euo pipefail
out=${1:?usage: make_seeds.sh OUTDIR}
mkdir -p "$out/raid_structures"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
export MTOOLS_SKIP_CHECK=1

python3 - "$w/a.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("a.txt", "".join("%09d line of text\n" % i for i in range(3000)))
    z.writestr("b.bin", bytes(range(256)) * 64)
PY

tool() { command -v "$1" 2>/dev/null || { [ -x "/usr/sbin/$1" ] && echo "/usr/sbin/$1"; } || { [ -x "/sbin/$1" ] && echo "/sbin/$1"; } || true; }

if [ -n "$(tool mkfs.fat)" ] && command -v mcopy >/dev/null; then
    "$(tool mkfs.fat)" -C "$w/fat.img" 256 >/dev/null
    mcopy -i "$w/fat.img" "$w/a.zip" ::A.ZIP
    cp "$w/fat.img" "$out/raid_structures/fat"
    # The same volume behind a partition table, from block 1.
    { head -c 446 /dev/zero
      printf '\x00\x00\x00\x00\x06\x00\x00\x00\x01\x00\x00\x00\x00\x02\x00\x00'
      head -c 48 /dev/zero
      printf '\x55\xaa'
      cat "$w/fat.img"; } >"$out/raid_structures/mbr_fat"
fi
if [ -n "$(tool mke2fs)" ] && [ -n "$(tool debugfs)" ]; then
    "$(tool mke2fs)" -q -t ext2 -b 1024 -N 32 "$w/ext.img" 512 2>/dev/null
    "$(tool debugfs)" -w -R "write $w/a.zip a.zip" "$w/ext.img" >/dev/null 2>&1
    cp "$w/ext.img" "$out/raid_structures/ext2"
fi
if [ -n "$(tool mkntfs)" ]; then
    truncate -s 2M "$w/ntfs.img"
    "$(tool mkntfs)" -q -F -f "$w/ntfs.img" >/dev/null 2>&1 && cp "$w/ntfs.img" "$out/raid_structures/ntfs" || true
fi
