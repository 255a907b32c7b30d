#!/usr/bin/env bash
# Makes the seed corpus of ntfs_scan_fuzz: small NTFS volumes made by mkntfs with a few files put on them
# by ntfscp (some of them deleted again with ntfsrm when it is there), cut to their first 256 KiB where the
# $MFT and the root folder lie.
#
#   make_scan_seeds.sh OUTDIR [IMAGEDIR]
#
# ntfsrm is seldom there; IMAGEDIR, where tests/fixtures/make_ntfs_images.sh put its images
# (BUILD/fixtures/ntfs), adds the start of the ones with deleted files and deep folders.
# Each image gives one input per scenario (deleted, lost, volumes: the scenario byte and a 2-byte block
# count naming the whole volume), and one lost-file input with the boot sector zeroed.
set -euo pipefail
out=${1:?usage: make_scan_seeds.sh OUTDIR [IMAGEDIR]}
images=${2:-}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$PATH:/usr/sbin:/sbin"

printf 'tiny\n' >"$work/tiny.txt"
head -c 3000 /dev/urandom >"$work/small.bin"
head -c 20000 /dev/urandom >"$work/mid.bin"

cut_image() {  # name image size-KiB
    local img=$2
    local blocks=$(($3 * 2))
    [ "$blocks" -gt 65535 ] && blocks=65535
    local lo=$((blocks % 256)) hi=$((blocks / 256))
    for scenario in 0 1 2; do
        { printf "\\$(printf %03o "$scenario")\\$(printf %03o "$lo")\\$(printf %03o "$hi")"; head -c 262144 "$img"; } \
            >"$out/$1_$scenario"
    done
    { printf '\001\000\000'; head -c 512 /dev/zero; dd if="$img" bs=512 skip=1 count=511 status=none; } >"$out/$1_noboot"
}

make_image() {  # name size-KiB cluster-size
    local img="$work/$1.img"
    truncate -s "$2K" "$img"
    mkntfs -q -F -f -s 512 -c "$3" -L "$1" "$img" >/dev/null 2>&1
    ntfscp -q "$img" "$work/tiny.txt" tiny.txt 2>/dev/null || true
    ntfscp -q "$img" "$work/small.bin" small.bin 2>/dev/null || true
    ntfscp -q "$img" "$work/mid.bin" mid.bin 2>/dev/null || true
    if command -v ntfsrm >/dev/null; then ntfsrm -q "$img" small.bin 2>/dev/null || true; fi
    cut_image "$1" "$img" "$2"
}

make_image c512_2m 2048 512
make_image c1024_2m 2048 1024
make_image c1024_4m 4096 1024

if [ -n "$images" ]; then
    for name in deleted folder; do
        img="$images/$name.img"
        [ -f "$img" ] && cut_image "fixture_$name" "$img" $(($(stat -c %s "$img") / 1024))
    done
fi
