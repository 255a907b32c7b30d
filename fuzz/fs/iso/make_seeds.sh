#!/usr/bin/env bash
# Makes the seed corpora of the ISO fuzz targets from the fixture images:
#
#   make_seeds.sh IMAGEDIR OUTDIR
#
# IMAGEDIR is where tests/fixtures/make_iso_images.sh put its images (BUILD/fixtures/iso). OUTDIR gets
# iso_volume/, iso_directory/ and iso_scan/, one folder per target.
set -euo pipefail
images=${1:?usage: make_seeds.sh IMAGEDIR OUTDIR}
out=${2:?usage: make_seeds.sh IMAGEDIR OUTDIR}
mkdir -p "$out/iso_volume" "$out/iso_directory" "$out/iso_scan"

for img in "$images"/*.iso; do
    name=$(basename "$img" .iso)
    # iso_volume: a 4-byte block count (0: the input's size), then the disk's start.
    { printf '\000\000\000\000'; head -c 131072 "$img"; } >"$out/iso_volume/$name"
    # iso_directory: the root directory (its extent and length from the primary descriptor's root record).
    extent=$(od -An -tu4 -j $((32768 + 158)) -N4 "$img" | tr -d ' ')
    length=$(od -An -tu4 -j $((32768 + 166)) -N4 "$img" | tr -d ' ')
    dd if="$img" bs=2048 skip="$extent" count=$(((length + 2047) / 2048)) status=none >"$out/iso_directory/$name"
    # iso_scan: the scenario byte (deleted, lost, volumes) and a 2-byte block count, then the disk's start;
    # once more for a lost-file scan with the descriptors zeroed.
    for scenario in 1 2; do
        { printf "\\$(printf %03o "$scenario")\\000\\000"; head -c 163840 "$img"; } >"$out/iso_scan/${name}_$scenario"
    done
    { printf '\001\000\000'; head -c 32768 "$img"; head -c 6144 /dev/zero; dd if="$img" bs=2048 skip=19 count=61 status=none; } \
        >"$out/iso_scan/${name}_nodescriptors"
done
