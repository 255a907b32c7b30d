#!/usr/bin/env bash
# The lost-file scan's read rate: `salvor-probe scan IMG --scenario lost` (its default file systems) on a
# fully written 2 GiB NTFS image (50,000 small files, then big files of noise until the volume is full; boot
# sector and its backup zeroed), against `dd if=IMG of=/dev/null bs=4M iflag=direct`, an uncached read at
# the disk's rate. The page cache is dropped before each run of each (root only), taking turns; it prints
# the medians of wall time, user and system CPU and minor page faults of each, the load beside them, the
# fraction of dd's rate the scan reaches and the number of items the scan lists. One more cold run of each
# under `strace -f -c` counts the futex, mprotect and pread calls (also per GiB read).
#
#   ntfs_lost_scan_rate_bench.sh PROBE [RUNS] [OTHER_PROBE]      (default 5 runs each)
#   cmake --build BUILD --target ntfs_lost_scan_rate_bench
#
# OTHER_PROBE (an earlier build, say) takes its turns beside PROBE; the two listings must be the same to
# the byte, and the script fails when they differ.
#
# The image is made in a private temporary folder and removed at the end, unless SALVOR_BENCH_KEEP names
# a folder: there it is kept and used again by the next run.
#
# Figures kept (8 cores shared with other developers' builds, cold cache, medians):
#   the cache reading one line ahead of the scan (load about 20, 10 runs): scan 5.12 s, dd 2.37 s, 0.46
#   reading up to 5 lines ahead, within the cache's ring (same):           scan 3.52 s, dd 2.37 s, 0.67
# Before and after the walk read the image uncached and the cache read it ahead 16 MiB deep in windows of
# half of that (5 runs each, taking turns, load about 14; the before probe also grew its worker's heap a
# page at a time, hence its mprotect calls):
#                      wall_s user_s sys_s  minflt futex/GiB  pread  fraction of dd
#   dd (4M, direct)     2.32   0.01   0.28    1185        0        4
#   before              6.89   2.27   4.39   18144    12562     8855  0.337
#   after               5.44   2.26   1.47   22278      534     8776  0.426
# Before and after the read-ahead read the lines of its window that follow each other in one read of up to
# 4 MiB (line by line only where that fails) and the analysers' end read uncached as well (5 runs each,
# taking turns, load about 4):
#                      wall_s user_s sys_s  minflt futex/GiB  pread  fraction of dd  sys/user
#   dd (4M, direct)     1.93   0.00   0.11    1185        0        4
#   before              3.15   1.72   0.83   25780      517     8760  0.613           0.48
#   after               2.59   1.53   0.54   25865      550     1685  0.745           0.35
set -euo pipefail

probe=${1:?usage: ntfs_lost_scan_rate_bench.sh PROBE [RUNS] [OTHER_PROBE]}
runs=${2:-5}
other=${3:-}
probe=$(readlink -f "$probe")
[ -n "$other" ] && other=$(readlink -f "$other")

bench_name=ntfs_lost_scan_rate_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
need_tools mkntfs ntfs-3g strace
need_time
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
gib=$(awk -v b="$(stat -c %s "$img")" 'BEGIN {print b / 1073741824}')


# The contestants, each a small script in the work folder (the listing goes to $work/NAME.out).
names=(dd salvor)
printf '#!/bin/sh\nexec dd if="%s" of=/dev/null bs=4M iflag=direct status=none\n' "$img" >"$work/dd.sh"
printf '#!/bin/sh\nexec "%s" -nologfile scan "%s" --scenario lost >"%s" 2>/dev/null\n' "$probe" "$img" \
    "$work/salvor.out" >"$work/salvor.sh"
if [ -n "$other" ]; then
    names+=(other)
    printf '#!/bin/sh\nexec "%s" -nologfile scan "%s" --scenario lost >"%s" 2>/dev/null\n' "$other" "$img" \
        "$work/other.out" >"$work/other.sh"
fi

for name in "${names[@]}"; do : >"$work/$name.times"; done
: >"$work/load"
for ((r = 0; r < runs; r++)); do
    for name in "${names[@]}"; do
        cold
        cut -d' ' -f1 /proc/loadavg >>"$work/load"
        # wall, user, system, minor faults
        /usr/bin/time -f '%e %U %S %R' -o "$work/t" sh "$work/$name.sh"
        tail -1 "$work/t" >>"$work/$name.times"
    done
done

# The system calls, one more cold run each.
for name in "${names[@]}"; do
    cold
    strace -f -c -o "$work/$name.strace" sh "$work/$name.sh"
done
calls() { # NAME SYSCALL
    awk -v s="$2" '$NF == s {n = $4} END {print n + 0}' "$work/$1.strace"
}

col() { awk -v c="$2" '{print $c}' "$work/$1.times" | median; }
printf 'image: %d MiB NTFS, %d files, fully written, boot sectors zeroed; %d cold runs each, taking turns, medians\n' \
    "$size_mib" "$files" "$runs"
printf 'load (1 min) during the runs: median %s, %s to %s\n' "$(median <"$work/load")" \
    "$(sort -g "$work/load" | head -1)" "$(sort -g "$work/load" | tail -1)"
printf '%-28s %8s %8s %8s %9s %9s %9s %9s %10s\n' "" wall_s user_s sys_s minflt futex mprotect pread futex/GiB
label() { case $1 in dd) echo "dd bs=4M iflag=direct" ;; salvor) echo "salvor-probe --scenario lost" ;; other) echo "other probe" ;; esac; }
for name in "${names[@]}"; do
    f=$(calls "$name" futex)
    printf '%-28s %8.2f %8.2f %8.2f %9d %9d %9d %9d %10.0f\n' "$(label "$name")" "$(col "$name" 1)" \
        "$(col "$name" 2)" "$(col "$name" 3)" "$(col "$name" 4)" "$f" "$(calls "$name" mprotect)" \
        "$(calls "$name" pread64)" "$(awk -v f="$f" -v g="$gib" 'BEGIN {print f / g}')"
done
dd_s=$(col dd 1)
for name in "${names[@]}"; do
    [ "$name" = dd ] && continue
    printf '%-28s fraction of dd rate %.3f, system/user CPU %.2f\n' "$(label "$name")" \
        "$(awk -v d="$dd_s" -v p="$(col "$name" 1)" 'BEGIN {print d / p}')" \
        "$(awk -v s="$(col "$name" 3)" -v u="$(col "$name" 2)" 'BEGIN {print (u > 0 ? s / u : 0)}')"
done
printf 'items listed:                %8d\n' "$(wc -l <"$work/salvor.out")"
if [ -n "$other" ]; then
    if cmp -s "$work/salvor.out" "$work/other.out"; then
        echo "listings: the same to the byte"
    else
        echo "listings DIFFER:"
        diff "$work/other.out" "$work/salvor.out" | head -20
        exit 1
    fi
fi
