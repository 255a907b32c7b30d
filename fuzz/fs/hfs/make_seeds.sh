#!/usr/bin/env bash
# Makes the seed corpora of the HFS+ fuzz targets from the fixture images:
#
#   make_seeds.sh IMAGEDIR OUTDIR
#
# IMAGEDIR is where tests/fixtures/make_hfs_images.sh put its images (BUILD/fixtures/hfs). OUTDIR gets
# hfs_node/, hfs_volume/ and hfs_scan/, one folder per target.
set -euo pipefail
images=${1:?usage: make_seeds.sh IMAGEDIR OUTDIR}
out=${2:?usage: make_seeds.sh IMAGEDIR OUTDIR}
mkdir -p "$out/hfs_node" "$out/hfs_volume" "$out/hfs_scan"

# The HFS+ volume of an image: the Apple_HFS partition of its Apple partition map (read here: mmls finds
# no map in xorriso's hybrid images, whose map blocks are 2048 bytes), or the whole image (the wrapper).
volume() {
    python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
start = 0
if d[:2] == b'ER':
    unit = struct.unpack_from('>H', d, 2)[0]
    for i in range(1, 64):
        at = i * unit
        if unit < 512 or d[at:at + 2] != b'PM':
            break
        if d[at + 48:at + 57] == b'Apple_HFS':
            start = struct.unpack_from('>I', d, at + 8)[0] * unit
            break
sys.stdout.buffer.write(d[start:])
PY
}

for img in "$images"/hfs.iso "$images"/hfs512.iso "$images"/hfs-wrapper.img; do
    [ -e "$img" ] || continue
    name=$(basename "$img" | tr . _)
    volume "$img" >"$out/$name.vol"
    vol="$out/$name.vol"
    # hfs_volume: a 4-byte block count (0: the input's size), then the volume.
    { printf '\000\000\000\000'; cat "$vol"; } >"$out/hfs_volume/$name"
    # hfs_node: the attribute byte, then the catalog and the extents file from their first node on.
    python3 - "$vol" "$out/hfs_node/$name" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
h = 1024
if d[h:h + 2] == b'BD':  # an HFS wrapper: the embedded volume
    bs, first, start = struct.unpack_from('>IH', d, h + 20)[0], struct.unpack_from('>H', d, h + 28)[0], struct.unpack_from('>H', d, h + 126)[0]
    d = d[first * 512 + start * bs:]
bs = struct.unpack_from('>I', d, h + 40)[0]
for fork, suffix in ((272, '_catalog'), (192, '_extents')):
    start, count = struct.unpack_from('>II', d, h + fork + 16)
    open(sys.argv[2] + suffix, 'wb').write(b'\x00' + d[start * bs:(start + count) * bs][:65536])
PY
    # hfs_scan: the scenario byte (lost files, lost volumes) and a 2-byte block count, then the volume;
    # once more for a lost-file scan with the primary header zeroed.
    for scenario in 1 2; do
        { printf "\\$(printf %03o "$scenario")\\000\\000"; head -c 262144 "$vol"; } >"$out/hfs_scan/${name}_$scenario"
    done
    { printf '\001\000\000'; head -c 1024 "$vol"; head -c 512 /dev/zero; dd if="$vol" bs=512 skip=3 count=509 status=none; } \
        >"$out/hfs_scan/${name}_noheader"
    rm -f "$vol"
done
