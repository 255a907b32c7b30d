#!/usr/bin/env bash
# The lost-file scan and its listing as a user runs them: `salvor-probe scan IMG --scenario lost` (one
# process) on a 4 GiB NTFS image whose boot sector and backup are zeroed, so that the volume must be
# rebuilt from what the scan finds. Against `cat IMG >/dev/null`, the read rate. For each file count it
# prints the fraction of cat's rate the scan and listing reach, the reads the probe made (count and
# bytes) and its peak memory per listed item.
#
#   ntfs_lost_list_bench.sh PROBE [FILES ...]      (default: 5000 80000)
#   cmake --build BUILD --target ntfs_lost_list_bench
#
# The files are small (0 to 6 KiB, resident and not), 100 to a folder, written through the ntfs-3g FUSE
# driver; a file of noise fills a quarter of the volume. The images are made in a private temporary
# folder and removed at the end, unless SALVOR_BENCH_KEEP names a folder: there they are kept and used
# again by the next run (one image per file count).
set -euo pipefail

probe=${1:?usage: ntfs_lost_list_bench.sh PROBE [FILES ...]}
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(5000 80000)
probe=$(readlink -f "$probe")

bench_name=ntfs_lost_list_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
need_tools mkntfs ntfs-3g strace
need_time
need_fuse "the images are filled through an ntfs-3g mount"
bench_work
store=${SALVOR_BENCH_KEEP:-$work}
mkdir -p "$store"

noise=$(head -c 20000 /dev/urandom | base64 -w 0)
make_image() { # IMG FILES
    local img=$1 files=$2 n size
    truncate -s 4G "$img.tmp"
    "$(tool mkntfs)" -F -Q -q -c 4096 -L lost "$img.tmp" 2>/dev/null
    timeout 120 "$(tool ntfs-3g)" "$img.tmp" "$mnt"
    head -c 1G /dev/urandom >"$mnt/noise.bin"
    for ((n = 0; n < files; n++)); do
        ((n % 100 == 0)) && mkdir "$mnt/folder_$((n / 100))"
        size=$(((n * 2654435761) % 6144))
        printf 'file %d\n%s' "$n" "${noise:$((n % 9973)):$size}" >"$mnt/folder_$((n / 100))/file_$n.txt"
    done
    sync
    umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
    # Boot sector and its backup in the volume's last sector: gone.
    dd if=/dev/zero of="$img.tmp" bs=512 count=1 conv=notrunc status=none
    dd if=/dev/zero of="$img.tmp" bs=512 count=1 seek=$((4 * 1024 * 1024 * 2 - 1)) conv=notrunc status=none
    mv "$img.tmp" "$img"
}

best() { printf '%s\n' "$@" | sort -g | head -1; }

printf '%8s %9s %9s %8s %9s %10s %9s %10s\n' files cat_s probe_s fraction reads read_MiB items B/item
for files in "${counts[@]}"; do
    img="$store/lost_$files.img"
    [ -f "$img" ] || make_image "$img" "$files"
    cat "$img" >/dev/null
    cats=() probes=()
    for round in 1 2 3; do
        t0=$(now)
        cat "$img" >/dev/null
        t1=$(now)
        /usr/bin/time -v -o "$work/time.txt" "$probe" scan "$img" --scenario lost >"$work/list.txt" 2>/dev/null
        t2=$(now)
        cats+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
        probes+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')")
    done
    rss_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    items=$(wc -l <"$work/list.txt")
    # The reads of one run, not timed: every read of the image file, its count and bytes.
    strace -f -qq -e trace=pread64,read -e signal=none -o "$work/strace.txt" \
        "$probe" scan "$img" --scenario lost >/dev/null 2>&1
    fd_reads=$(awk '/pread64\(/ && / = [0-9]+$/ {n++; b += $NF} END {printf "%.0f %.0f", n, b}' "$work/strace.txt")
    read -r reads bytes <<<"$fd_reads"
    c=$(best "${cats[@]}")
    p=$(best "${probes[@]}")
    printf '%8d %9.2f %9.2f %8.3f %9d %10.0f %9d %10.0f\n' "$files" "$c" "$p" \
        "$(awk -v c="$c" -v p="$p" 'BEGIN {print c / p}')" "$reads" \
        "$(awk -v b="$bytes" 'BEGIN {print b / 1048576}')" "$items" \
        "$(awk -v r="$rss_kib" -v n="$items" 'BEGIN {print n ? r * 1024 / n : 0}')"
done
