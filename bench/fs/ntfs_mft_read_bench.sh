#!/usr/bin/env bash
# What an NTFS listing costs the disk: `salvor-probe ls IMG` against `fls -r -p IMG` on volumes of 50,000
# and 200,000 files. For each image and program, taking turns: the wall time from a cold cache (the page
# cache dropped before every run, the peer's too; needs root), the bytes read from the disk in that run
# (beyond what the program reads to start, beside the size of the $MFT), and the CPU time (user + system) and peak
# memory of a run from a warm cache. Prints medians, ratios, and whether both list the same paths.
#
#   ntfs_mft_read_bench.sh PROBE [FILES ...] [RUNS=5]      (files default 50000 200000)
#
# The images are filled through the ntfs-3g FUSE driver: files of 0 to 300 bytes spread round-robin over
# folders of about 250 files each, so that a folder's index names records all over the $MFT. They are made
# in a private temporary folder and removed at the end, unless SALVOR_BENCH_KEEP names a folder to keep
# them in (a second run reuses them).
#
# Figures on the development machine (medians of 5, the same runs; ratios probe / fls; read MiB with the
# program's own start still counted, about 4 MiB for the probe and 12 MiB for fls):
#   each record read by itself (52,000 preads of 4 KiB for 50,000 files, one per record and index block):
#     50,000 files ($MFT 49 MiB):   cold 1.29 s / 1.75 s = 0.74   read 76 MiB / 71 MiB   CPU 0.52   peak 26.9 MiB
#     200,000 files ($MFT 196 MiB): cold 11.3 s / 9.57 s = 1.18   read 251 MiB / 247 MiB  CPU 0.63   peak 63.3 MiB
#   $MFT read in windows of 4 MiB, records summed up from them (2,200 preads for 50,000 files):
#     50,000 files:                 cold 0.80 s / 1.64 s = 0.49   read 76 MiB / 75 MiB   CPU 0.24   peak 28.3 MiB
#     200,000 files:                cold 4.53 s / 7.22 s = 0.63   read 247 MiB / 250 MiB  CPU 0.39   peak 69.6 MiB
set -euo pipefail

probe=${1:?usage: ntfs_mft_read_bench.sh PROBE [FILES ...]}
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(50000 200000)
runs=${RUNS:-5}
probe=$(readlink -f "$probe")

bench_name=ntfs_mft_read_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/list_bench_lib.sh"
need_tools mkntfs ntfs-3g fls istat
need_time
need_fuse "the images cannot be filled"
if [ ! -w /proc/sys/vm/drop_caches ]; then
    echo "$bench_name: the page cache cannot be dropped here (run as root)" >&2
    exit 2
fi
bench_work
images=${SALVOR_BENCH_KEEP:-$work}
mkdir -p "$images"

# An image of n files: made once per count (kept where SALVOR_BENCH_KEEP says).
makeImage() { # N IMG
    local n=$1 img=$2 folders k
    [ -s "$img" ] && return 0
    rm -f "$img.part"
    truncate -s $((2 * 1024 * 1024 * 1024 + n * 8192)) "$img.part"
    "$(tool mkntfs)" -F -Q -q -c 4096 -L bench "$img.part" 2>/dev/null
    timeout 60 "$(tool ntfs-3g)" "$img.part" "$mnt"
    folders=$(((n + 249) / 250))
    for ((k = 0; k < folders; k++)); do mkdir "$mnt/folder_$k"; done
    local text=${RANDOM}abcdefghijklmnopqrstuvwxyz0123456789
    text=$text$text$text$text$text$text$text$text
    for ((k = 0; k < n; k++)); do
        printf '%s %d\n' "${text:0:$((k % 300))}" "$k" >"$mnt/folder_$((k % folders))/file_$k.txt"
    done
    sync
    umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
    mv "$img.part" "$img"
}

drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

# One cold run: wall seconds and bytes read from the disk (the blocks the process read, into the page
# cache or straight from the device: /usr/bin/time's %I, 512-byte units) appended to TIMES.
cold() { # TIMES COMMAND...
    local times=$1
    shift
    drop_caches
    /usr/bin/time -f '%e %I' -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
    awk '{print $1, $2 * 512}' "$work/time.txt" >>"$times"
}

# Paths listed, one per line, sorted: the probe's first column, fls's names after the tab.
probePaths() { "$probe" -nologfile ls "$1" 2>/dev/null | awk -F'\t' '{p = $1; sub(/^\//, "", p); print p}' | sort; }
flsPaths() { "$(tool fls)" -r -p "$1" | awk -F'\t' '{print $2}' | grep -v -e '^\$' -e '/\$' -e '^\.' | sort -u; }

# What each program reads cold to start and list an empty volume (itself and its libraries): taken off
# every cold run's bytes, which then count what the listing read.
empty="$images/ntfs_mft_read_empty.img"
if [ ! -s "$empty" ]; then
    truncate -s 64M "$empty.part"
    "$(tool mkntfs)" -F -Q -q -L empty "$empty.part" 2>/dev/null
    mv "$empty.part" "$empty"
fi
: >"$work/pb.times"
: >"$work/fb.times"
for ((r = 0; r < 3; r++)); do
    cold "$work/pb.times" "$probe" -nologfile ls "$empty"
    cold "$work/fb.times" "$(tool fls)" -r -p "$empty"
done
probeBase=$(col 2 <"$work/pb.times" | median)
flsBase=$(col 2 <"$work/fb.times" | median)

printf '%9s %10s | %8s %8s %6s | %9s %9s | %7s %7s %6s | %8s %8s | %s\n' files "MFT MiB" \
    "cold s" "fls s" ratio "read MiB" "fls MiB" "CPU s" "fls CPU" ratio "peak KiB" "fls KiB" "paths"
for n in "${counts[@]}"; do
    img="$images/ntfs_mft_read_$n.img"
    makeImage "$n" "$img"
    # The $MFT's data size, from its record ($DATA ... size: N).
    mftBytes=$("$(tool istat)" "$img" 0 | awk '/^Type: \$DATA/ && !done {for (i = 1; i < NF; i++) if ($i == "size:") print $(i + 1); done = 1}')
    for f in pc fc pw fw; do : >"$work/$f.times"; done
    for ((r = 0; r < runs; r++)); do
        cold "$work/pc.times" "$probe" -nologfile ls "$img"
        cold "$work/fc.times" "$(tool fls)" -r -p "$img"
    done
    cat "$img" >/dev/null
    for ((r = 0; r < runs; r++)); do
        timed "$work/pw.times" /dev/null "$probe" -nologfile ls "$img"
        timed "$work/fw.times" /dev/null "$(tool fls)" -r -p "$img"
    done
    probePaths "$img" >"$work/p.paths"
    flsPaths "$img" >"$work/f.paths"
    grep -v -e '^\$' -e '/\$' -e '^\.' "$work/p.paths" >"$work/p2.paths" || true
    if cmp -s "$work/p2.paths" "$work/f.paths"; then same="same $(wc -l <"$work/f.paths")"; else same="DIFFER"; fi
    pc=$(col 1 <"$work/pc.times" | median)
    fc=$(col 1 <"$work/fc.times" | median)
    pr=$(($(col 2 <"$work/pc.times" | median) - probeBase))
    fr=$(($(col 2 <"$work/fc.times" | median) - flsBase))
    pw=$(col 2 <"$work/pw.times" | median)
    fw=$(col 2 <"$work/fw.times" | median)
    printf '%9d %10.1f | %8.2f %8.2f %6.2f | %9.1f %9.1f | %7.2f %7.2f %6.2f | %8d %8d | %s\n' "$n" \
        "$(awk -v b="${mftBytes:-0}" 'BEGIN {print b / 1048576}')" "$pc" "$fc" "$(awk -v a="$pc" -v b="$fc" 'BEGIN {print a / b}')" \
        "$(awk -v b="$pr" 'BEGIN {print b / 1048576}')" "$(awk -v b="$fr" 'BEGIN {print b / 1048576}')" \
        "$pw" "$fw" "$(awk -v a="$pw" -v b="$fw" 'BEGIN {print (b > 0 ? a / b : 0)}')" \
        "$(col 3 <"$work/pw.times" | median)" "$(col 3 <"$work/fw.times" | median)" "$same"
done
echo "(ratios are probe / fls: below 1 the probe is faster; read MiB: what the cold run read from the disk,"
echo " less what the program reads to start and list an empty volume: $((probeBase / 1024)) KiB probe, $((flsBase / 1024)) KiB fls)"
