#!/usr/bin/env bash
# Peak memory of a listing per item: `salvor-probe ls IMG` and `fls -r -p IMG` on NTFS images of 80,000
# and 320,000 small files in many folders; then of the deleted-file scan (`salvor-probe scan IMG
# --scenario deleted` against `fls -r -p -d`) on a copy of the first image with half its folders deleted. Each program's peak RSS (/usr/bin/time -v) on an empty volume
# is its baseline; what a listing takes above it, divided by the items listed, is the cost per item.
# fls writes as it walks and holds almost nothing per item: the last column is the ratio of the two
# peaks (probe / fls).
#
#   ntfs_list_memory_bench.sh PROBE [FILES ...]      (cmake --build BUILD --target ntfs_list_memory_bench)
#
# Then the listing's cost at the last count side by side with fls (list_bench_faults in list_bench_lib.sh:
# wall, user and system CPU, minor page faults, bytes an item, the load; RUNS runs each, 3 by default; with
# BEFORE=PROBE an older probe too). `ntfs_list_memory_bench.sh PROBE 200000` gives the 200,000-file figures.
#
# Images are filled through the ntfs-3g FUSE driver (folders of 200 files of 0 to 300 bytes, 20 folders
# to a group). They are made in a private temporary folder and removed at the end, unless
# SALVOR_BENCH_IMAGES (or SALVOR_BENCH_KEEP) names a folder to keep them in (a second run then reuses them).
set -euo pipefail

probe=${1:?usage: ntfs_list_memory_bench.sh PROBE [FILES ...]}
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(80000 320000)
probe=$(readlink -f "$probe")

bench_name=ntfs_list_memory_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/list_bench_lib.sh"
need_tools mkntfs ntfs-3g fls
need_time
need_fuse "the images cannot be filled"
bench_work
images=${SALVOR_BENCH_IMAGES:-${SALVOR_BENCH_KEEP:-$work}}
mkdir -p "$images"

# An image of n files: made once per count (kept where SALVOR_BENCH_IMAGES says).
makeImage() { # N IMG
    local n=$1 img=$2
    [ -s "$img" ] && return 0
    rm -f "$img.part"
    truncate -s $((2 * 1024 * 1024 * 1024 + n * 8192)) "$img.part"
    "$(tool mkntfs)" -F -Q -q -c 4096 -L bench "$img.part" 2>/dev/null
    if [ "$n" -gt 0 ]; then
        timeout 60 "$(tool ntfs-3g)" "$img.part" "$mnt"
        local text=${RANDOM}abcdefghijklmnopqrstuvwxyz0123456789
        text=$text$text$text$text$text$text$text$text
        local d=-1
        for ((k = 0; k < n; k++)); do
            if ((k % 200 == 0)); then
                d=$((d + 1))
                ((d % 20 == 0)) && mkdir "$mnt/group_$((d / 20))"
                mkdir "$mnt/group_$((d / 20))/folder_$d"
            fi
            printf '%s %d\n' "${text:0:$((k % 300))}" "$k" >"$mnt/group_$((d / 20))/folder_$d/file_$k.txt"
        done
        sync
        umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
    fi
    mv "$img.part" "$img"
}

# Peak RSS in KiB of a command whose output is thrown away.
peakKiB() {
    /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || true
    awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt"
}

makeImage 0 "$images/ntfs_empty.img"
probeBase=$(peakKiB "$probe" ls "$images/ntfs_empty.img")
flsBase=$(peakKiB "$(tool fls)" -r -p "$images/ntfs_empty.img")
printf 'empty volume: salvor-probe %d KiB, fls %d KiB (baselines)\n' "$probeBase" "$flsBase"
printf '%10s %10s %14s %14s %12s %12s %10s\n' files items "probe KiB" "fls KiB" "probe B/item" "fls B/item" "RSS ratio"
for n in "${counts[@]}"; do
    img="$images/ntfs_list_$n.img"
    makeImage "$n" "$img"
    items=$("$probe" ls "$img" | wc -l)
    probeKiB=$(peakKiB "$probe" ls "$img")
    flsKiB=$(peakKiB "$(tool fls)" -r -p "$img")
    awk -v n="$n" -v items="$items" -v p="$probeKiB" -v pb="$probeBase" -v f="$flsKiB" -v fb="$flsBase" 'BEGIN {
        pi = (p - pb) * 1024 / items; fi = (f - fb) * 1024 / items
        printf "%10d %10d %14d %14d %12.0f %12.0f %10.2f\n", n, items, p, f, pi, fi, p / f
    }'
done

# The deleted-file scan: the first image with its even groups of folders deleted through the driver.
n=${counts[0]}
img="$images/ntfs_deleted_$n.img"
if [ ! -s "$img" ]; then
    cp --sparse=always "$images/ntfs_list_$n.img" "$img.part"
    timeout 60 "$(tool ntfs-3g)" "$img.part" "$mnt"
    for g in "$mnt"/group_*[02468]; do rm -rf "$g"; done
    sync
    umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
    mv "$img.part" "$img"
fi
scanBase=$(peakKiB "$probe" scan "$images/ntfs_empty.img" --scenario deleted)
items=$("$probe" scan "$img" --scenario deleted 2>/dev/null | wc -l)
probeKiB=$(peakKiB "$probe" scan "$img" --scenario deleted)
flsKiB=$(peakKiB "$(tool fls)" -r -p -d "$img")
printf '\ndeleted scan (%d files, half deleted): baselines salvor-probe %d KiB, fls %d KiB\n' "$n" "$scanBase" "$flsBase"
printf '%10s %14s %14s %12s %12s %10s\n' items "probe KiB" "fls KiB" "probe B/item" "fls B/item" "RSS ratio"
awk -v items="$items" -v p="$probeKiB" -v pb="$scanBase" -v f="$flsKiB" -v fb="$flsBase" 'BEGIN {
    printf "%10d %14d %14d %12.0f %12.0f %10.2f\n", items, p, f, (p - pb) * 1024 / items, (f - fb) * 1024 / items, p / f
}'

img="$images/ntfs_list_${counts[-1]}.img"
files=${counts[-1]}
runs=${RUNS:-3}
list_bench_faults "NTFS, $files files in folders of 200" "$images/ntfs_empty.img"
