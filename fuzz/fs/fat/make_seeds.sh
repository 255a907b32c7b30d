#!/usr/bin/env bash
# Makes the seed corpora of the FAT fuzz targets from the fixture images:
#
#   make_seeds.sh IMAGEDIR OUTDIR
#
# IMAGEDIR is where tests/fixtures/make_fat_images.sh put its images (BUILD/fixtures/fat). OUTDIR gets
# fat_layout/, fat_volume/ and fat_scan/, one folder per target.
set -euo pipefail
images=${1:?usage: make_seeds.sh IMAGEDIR OUTDIR}
out=${2:?usage: make_seeds.sh IMAGEDIR OUTDIR}
mkdir -p "$out/fat_layout" "$out/fat_volume" "$out/fat_scan"

for img in "$images"/*.img; do
    name=$(basename "$img" .img)
    head -c 65536 "$img" >"$out/fat_layout/$name"
    # fat_volume: a 4-byte block count (0: the input's size), then the disk's start.
    { printf '\000\000\000\000'; head -c 65536 "$img"; } >"$out/fat_volume/$name"
    # fat_scan: the scenario byte (deleted, lost, volumes) and a 2-byte block count, then the disk's start;
    # once more for a lost-file scan with the boot sector zeroed.
    for scenario in 0 1 2; do
        { printf "\\$(printf %03o "$scenario")\\000\\000"; head -c 163840 "$img"; } >"$out/fat_scan/${name}_$scenario"
    done
    { printf '\001\000\000'; head -c 512 /dev/zero; dd if="$img" bs=512 skip=1 count=319 status=none; } >"$out/fat_scan/${name}_noboot"
done
