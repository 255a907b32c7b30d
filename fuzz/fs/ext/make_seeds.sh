#!/usr/bin/env bash
# Makes the seed corpora of the EXT fuzz targets from the fixture images:
#
#   make_seeds.sh IMAGEDIR OUTDIR
#
# IMAGEDIR is where tests/fixtures/make_ext_images.sh put its images (BUILD/fixtures/ext). OUTDIR gets
# ext_volume/, ext_inode/ and ext_scan/, one folder per target.
set -euo pipefail
images=${1:?usage: make_seeds.sh IMAGEDIR OUTDIR}
out=${2:?usage: make_seeds.sh IMAGEDIR OUTDIR}
mkdir -p "$out/ext_volume" "$out/ext_inode" "$out/ext_scan"
debugfs=$(command -v debugfs || echo /usr/sbin/debugfs)

for img in "$images"/ext2-1k.img "$images"/ext2-2k.img "$images"/ext3-4k.img "$images"/ext3-big.img \
    "$images"/ext2-cycle.img "$images"/ext4.img; do
    [ -e "$img" ] || continue
    name=$(basename "$img" .img)
    # ext_volume: a 4-byte block count (0: the input's size), then the disk's start.
    { printf '\000\000\000\000'; head -c 262144 "$img"; } >"$out/ext_volume/$name"
    # ext_inode: inodes 2 (the root), 12 to 20, then the disk's start.
    for n in 2 12 13 14 15 16 17 18 19 20; do
        loc=$("$debugfs" -R "imap <$n>" "$img" 2>/dev/null | sed -n 's/.*located at block \([0-9]*\), offset 0x\([0-9a-f]*\).*/\1 \2/p')
        [ -n "$loc" ] || continue
        read -r block offset <<<"$loc"
        bs=$("$debugfs" -R stats "$img" 2>/dev/null | sed -n 's/^Block size: *//p')
        { dd if="$img" bs=1 skip=$((block * bs + 0x$offset)) count=128 status=none; head -c 262144 "$img"; } \
            >"$out/ext_inode/${name}_$n"
    done
    # ext_scan: the scenario byte (deleted, lost, volumes) and a 2-byte block count, then the disk's start;
    # once more for a lost-file scan with the primary superblock zeroed.
    for scenario in 0 1 2; do
        { printf "\\$(printf %03o "$scenario")\\000\\000"; head -c 262144 "$img"; } >"$out/ext_scan/${name}_$scenario"
    done
    { printf '\001\000\000'; head -c 1024 "$img"; head -c 1024 /dev/zero; dd if="$img" bs=1024 skip=2 count=254 status=none; } \
        >"$out/ext_scan/${name}_nosuper"
done
