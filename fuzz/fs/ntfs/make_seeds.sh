#!/usr/bin/env bash
# Makes the seed corpora of the NTFS fuzz targets from the fixture images:
#
#   make_seeds.sh IMAGEDIR OUTDIR
#
# IMAGEDIR is where tests/fixtures/make_ntfs_images.sh put its images (BUILD/fixtures/ntfs). OUTDIR gets
# boot_sector/, file_record/ and indx_block/, one folder per target.
set -euo pipefail
images=${1:?usage: make_seeds.sh IMAGEDIR OUTDIR}
out=${2:?usage: make_seeds.sh IMAGEDIR OUTDIR}
mkdir -p "$out/boot_sector" "$out/file_record" "$out/indx_block"

# The byte at an offset of a file, as a number.
byte_at() { od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' '; }

for img in "$images"/*.img; do
    name=$(basename "$img" .img)
    head -c 512 "$img" >"$out/boot_sector/$name"
    # file_record: head byte (cluster shift, record size) and the $MFT's cluster, then the disk's start.
    spc=$(byte_at "$img" 13)
    bps=$(( $(byte_at "$img" 11) + 256 * $(byte_at "$img" 12) ))
    [ "$spc" -le 128 ] || spc=$((1 << (256 - spc)))  # clusters above 64 KiB
    cluster=$((bps * spc))
    [ "$cluster" -le 65536 ] || continue  # beyond what the record target's head byte can say
    shift=0
    while [ $((512 << shift)) -lt "$cluster" ]; do shift=$((shift + 1)); done
    rec=$(byte_at "$img" 64)
    head=$shift
    [ "$rec" = 1 ] && [ "$cluster" = 4096 ] && head=$((head | 8))
    mft=$(byte_at "$img" 48)
    { printf "\\$(printf %03o "$head")\\$(printf %03o "$mft")"; dd if="$img" bs=1024 count=$((mft * cluster / 1024 + 96)) status=none; } \
        >"$out/file_record/$name"
done

# indx_block: the first INDX blocks of the folder images behind the head byte for 4 KiB blocks.
for img in "$images"/folder.img "$images"/frag.img; do
    [ -e "$img" ] || continue
    n=0
    for ofs in $(LC_ALL=C grep -obUa "INDX" "$img" | cut -d: -f1); do
        [ $((ofs % 4096)) -eq 0 ] || continue
        { printf '\003'; dd if="$img" bs=4096 skip=$((ofs / 4096)) count=1 status=none; } >"$out/indx_block/$(basename "$img" .img)-$ofs"
        n=$((n + 1))
        [ $n -lt 12 ] || break
    done
done
