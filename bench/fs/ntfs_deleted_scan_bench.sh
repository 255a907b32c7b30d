#!/usr/bin/env bash
# The deleted-file scan of salvor-probe against `fls -r -d` of The Sleuth Kit on NTFS volumes of 4 GiB
# and 16 GiB holding the same deleted files: the scan's time must follow the size of the $MFT, not of
# the volume. Prints, per volume, the median of five runs of each, their ratio, and the number of deleted
# files each found.
#
#   ntfs_deleted_scan_bench.sh PROBE [FILES]      (cmake --build BUILD --target ntfs_deleted_scan_bench)
#
# The volumes are sparse files made by mkntfs, filled through the ntfs-3g FUSE driver (20 folders, files
# of 0 to 12 KiB), whose files and folders are then deleted through it. Everything is made in a private
# temporary folder and removed at the end.
#
# The scan runs with the file systems the program presets for a volume (NTFS alone, no carving). While
# the probe searched every file system and carved by default, a 4 GiB volume of 4,000 deleted files took
# 13x the CPU time of fls and 12x its wall time; with the preset, 0.72x and 0.74x (medians, same runs).
set -euo pipefail

probe=${1:?usage: ntfs_deleted_scan_bench.sh PROBE [FILES]}
files=${2:-4000}
probe=$(readlink -f "$probe")

bench_name=ntfs_deleted_scan_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
need_tools mkntfs ntfs-3g fls
need_fuse "the volumes are filled through an ntfs-3g mount"
bench_work

noise=$(head -c 20000 /dev/urandom | base64 -w 0)
make_volume() { # IMG SIZE
    truncate -s "$2" "$1"
    "$(tool mkntfs)" -F -Q -q -c 4096 -L deleted "$1" 2>/dev/null
    timeout 60 "$(tool ntfs-3g)" "$1" "$mnt"
    local d n
    for ((d = 0; d < 20; d++)); do mkdir "$mnt/folder_$d"; done
    for ((n = 0; n < files; n++)); do
        printf '%s file %d\n' "${noise:$((n % 997)):$(((n * 2654435761) % 12289))}" "$n" >"$mnt/folder_$((n % 20))/file_$n.bin"
    done
    sync
    rm -rf "$mnt"/folder_*
    umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
}

median5() { # COMMAND...: the median wall time of five runs, in seconds (after one run not counted)
    local times=() i t0
    "$@" >/dev/null 2>&1 || true
    for ((i = 0; i < 5; i++)); do
        t0=$(now)
        "$@" >/dev/null 2>&1 || true
        times+=("$(awk -v a="$(now)" -v b="$t0" 'BEGIN { print a - b }')")
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n 3p
}

printf '%-8s %12s %12s %8s %10s %10s\n' volume salvor_s fls_s ratio salvor_n fls_n
for size in 4G 16G; do
    img="$work/deleted_$size.img"
    make_volume "$img" "$size"
    ours=$("$probe" scan "$img" --scenario deleted 2>/dev/null | grep -c -P '\tr\t' || true)
    theirs=$("$(tool fls)" -r -d "$img" | grep -c -E '^(r|-)/r' || true)
    s=$(median5 "$probe" scan "$img" --scenario deleted)
    f=$(median5 "$(tool fls)" -r -d "$img")
    printf '%-8s %12.3f %12.3f %8.2f %10d %10d\n' "$size" "$s" "$f" "$(awk -v a="$s" -v b="$f" 'BEGIN { print a / b }')" "$ours" "$theirs"
    rm -f "$img"
done
