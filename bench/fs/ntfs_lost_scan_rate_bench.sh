#!/usr/bin/env bash
# The lost-file scan's read rate: `salvor-probe scan IMG --scenario lost` (its default file systems) on a
# fully written 2 GiB NTFS image (50,000 small files, then big files of noise until the volume is full; boot
# sector and its backup zeroed), against `dd if=IMG of=/dev/null bs=4M iflag=direct`, an uncached read at
# the disk's rate. The page cache is dropped before each run of each (root only), taking turns; it prints
# the medians, the fraction of dd's rate the scan reaches, and the number of items the scan lists.
#
#   ntfs_lost_scan_rate_bench.sh PROBE [RUNS]      (default 5 runs each)
#   cmake --build BUILD --target ntfs_lost_scan_rate_bench
#
# The image is made in a private temporary folder and removed at the end, unless SALVOR_BENCH_KEEP names
# a folder: there it is kept and used again by the next run.
#
# Figures kept (8 cores shared with other developers' builds, load about 20, cold cache, medians of 10
# runs taking turns with dd):
#   the cache reading one line ahead of the scan:        scan 5.12 s, dd 2.37 s, fraction 0.46
#   reading up to 5 lines ahead, within the cache's ring: scan 3.52 s, dd 2.37 s, fraction 0.67
set -euo pipefail

probe=${1:?usage: ntfs_lost_scan_rate_bench.sh PROBE [RUNS]}
runs=${2:-5}
probe=$(readlink -f "$probe")

bench_name=ntfs_lost_scan_rate_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
need_tools mkntfs ntfs-3g
need_fuse "the image is filled through an ntfs-3g mount"
if [ "$(id -u)" -ne 0 ]; then
    echo "$bench_name: dropping the page cache needs root" >&2
    exit 2
fi
bench_work
store=${SALVOR_BENCH_KEEP:-$work}
mkdir -p "$store"

files=50000
size_mib=2048
make_image() { # IMG
    local img=$1 n size big=0
    # Written, not sparse: every block comes from the disk.
    dd if=/dev/zero of="$img.tmp" bs=4M count=$((size_mib / 4)) status=none
    "$(tool mkntfs)" -F -Q -q -c 4096 -L lost "$img.tmp" 2>/dev/null
    timeout 120 "$(tool ntfs-3g)" "$img.tmp" "$mnt"
    local noise
    noise=$(head -c 20000 /dev/urandom | base64 -w 0)
    for ((n = 0; n < files; n++)); do
        ((n % 100 == 0)) && mkdir "$mnt/folder_$((n / 100))"
        size=$(((n * 2654435761) % 6144))
        printf 'file %d\n%s' "$n" "${noise:$((n % 9973)):$size}" >"$mnt/folder_$((n / 100))/file_$n.txt"
    done
    # Big files of noise until the volume is full (the last one ends short with "no space").
    while head -c 64M /dev/urandom >"$mnt/big_$big.bin" 2>/dev/null; do big=$((big + 1)); done
    sync
    umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
    dd if=/dev/zero of="$img.tmp" bs=512 count=1 conv=notrunc status=none
    dd if=/dev/zero of="$img.tmp" bs=512 count=1 seek=$((size_mib * 2048 - 1)) conv=notrunc status=none
    mv "$img.tmp" "$img"
}

img="$store/lost_full_$files.img"
[ -f "$img" ] || make_image "$img"

now() { date +%s.%N; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
cold() { sync; echo 3 >/proc/sys/vm/drop_caches; }

: >"$work/dd.times"
: >"$work/probe.times"
for ((r = 0; r < runs; r++)); do
    cold
    t0=$(now)
    dd if="$img" of=/dev/null bs=4M iflag=direct status=none
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}' >>"$work/dd.times"
    cold
    t0=$(now)
    "$probe" -nologfile scan "$img" --scenario lost >"$work/list.txt" 2>/dev/null
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}' >>"$work/probe.times"
done
dd_s=$(median <"$work/dd.times")
probe_s=$(median <"$work/probe.times")
printf 'image: %d MiB NTFS, %d files, fully written, boot sectors zeroed; %d cold runs each, medians\n' \
    "$size_mib" "$files" "$runs"
printf 'dd bs=4M iflag=direct:          %8.2f s\n' "$dd_s"
printf 'salvor-probe scan --scenario lost: %5.2f s\n' "$probe_s"
printf 'fraction of dd rate:            %8.3f\n' "$(awk -v d="$dd_s" -v p="$probe_s" 'BEGIN {print d / p}')"
printf 'items listed:                   %8d\n' "$(wc -l <"$work/list.txt")"
