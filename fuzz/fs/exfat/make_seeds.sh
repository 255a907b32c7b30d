#!/usr/bin/env bash
# Makes the seed corpora of the exFAT fuzz targets from the fixture images:
#
#   make_seeds.sh IMAGEDIR OUTDIR
#
# IMAGEDIR is where tests/fixtures/make_exfat_images.sh put its images (BUILD/fixtures/exfat). OUTDIR gets
# exfat_boot/, exfat_folder/ and exfat_scan/, one folder per target.
set -euo pipefail
images=${1:?usage: make_seeds.sh IMAGEDIR OUTDIR}
out=${2:?usage: make_seeds.sh IMAGEDIR OUTDIR}
mkdir -p "$out/exfat_boot" "$out/exfat_folder" "$out/exfat_scan"

for img in "$images"/c*.img "$images"/s4k.img; do
    [ -e "$img" ] || continue
    name=$(basename "$img" .img)
    sector=$((1 << $(od -An -tu1 -j108 -N1 "$img")))
    cluster=$((sector << $(od -An -tu1 -j109 -N1 "$img")))
    heap=$(($(od -An -tu4 -j88 -N4 "$img") * sector))
    # exfat_boot: a 4-byte block count (the image's), then the disk up to its first folders (the root's
    # among them), at most 4 MiB.
    blocks=$(($(stat -c %s "$img") / 512))
    bytes=$((heap + 8 * cluster))
    [ "$bytes" -le 4194304 ] || bytes=4194304
    { printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((blocks & 255)) $((blocks >> 8 & 255)) $((blocks >> 16 & 255)) 0)"
      head -c "$bytes" "$img"; } >"$out/exfat_boot/$name"
    # exfat_folder: the heap's first clusters, the root folder's among them.
    for k in 0 1 2 3 4 5 6 7; do
        dd if="$img" bs="$cluster" skip=$((heap / cluster + k)) count=1 status=none 2>/dev/null |
            head -c 65536 >"$out/exfat_folder/${name}_$k" || true
    done
    # exfat_scan: the scenario byte (deleted, lost, volumes) and a 2-byte block count, then the disk's start;
    # once more for a lost-volume scan with the boot sector zeroed.
    for scenario in 0 2; do
        { printf "\\$(printf %03o "$scenario")\\000\\000"; head -c 262144 "$img"; } >"$out/exfat_scan/${name}_$scenario"
    done
    { printf '\002\000\000'; head -c 512 /dev/zero; dd if="$img" bs=512 skip=1 count=511 status=none; } >"$out/exfat_scan/${name}_noboot"
done
