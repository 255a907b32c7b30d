#!/usr/bin/env bash
# Lists an exFAT image of 20,000 files with salvor-probe, once plainly (`ls IMG`: every file's size, so
# every chain walked once to bound it) and once with digests (`ls IMG --md5`), against The Sleuth Kit in
# one process each: `fls -r -p IMG` for the plain listing, `tsk_recover -a IMG DIR` followed by one
# md5sum run over what it wrote for the digests. Each runs RUNS times (3 by default), taking turns;
# prints the median times, the ratios and whether both sides agree on the MD5s.
#
#   exfat_list_bench.sh PROBE [FILES] [RUNS]      (cmake --build BUILD --target exfat_list_bench)
#
# The image (4 KiB clusters) is filled through an exfat-fuse mount of a loop device, which needs root
# (20 folders, files of 0 to 12 KiB, one in fifty of 64 to 320 KiB), in a private temporary folder
# removed at the end.
set -euo pipefail

probe=${1:?usage: exfat_list_bench.sh PROBE [FILES] [RUNS]}
files=${2:-20000}
runs=${3:-3}
probe=$(readlink -f "$probe")

bench_name=exfat_list_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/list_bench_lib.sh"
need_tools mkfs.exfat mount.exfat-fuse losetup fls tsk_recover md5sum
need_fuse "the image is filled through exfat-fuse"
if [ "$(id -u)" != 0 ]; then
    echo "$bench_name: filling the image needs root (a loop device)" >&2
    exit 2
fi
bench_work

img="$work/bench.img"
truncate -s 1G "$img"
"$(tool mkfs.exfat)" -c 4096 -L BENCH "$img" >/dev/null
bench_content_setup
dev=$(losetup -f --show "$img")
"$(tool mount.exfat-fuse)" -d "$dev" "$mnt" >/dev/null 2>&1 &
fuse=$!
for ((i = 0; i < 100; i++)); do mountpoint -q "$mnt" && break; sleep 0.1; done
for ((d = 0; d < 20; d++)); do mkdir "$mnt/folder_$d"; done
for ((n = 0; n < files; n++)); do content "$n" >"$mnt/folder_$((n % 20))/file_$n.bin"; done
sync
umount "$mnt"
wait "$fuse" || true
losetup -d "$dev"

list_bench_run 'exFAT'
