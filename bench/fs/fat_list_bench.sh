#!/usr/bin/env bash
# Lists a FAT32 image of 20,000 files with salvor-probe, once plainly (`ls IMG`: every file's size, so
# every chain walked once to bound it) and once with digests (`ls IMG --md5`), against The Sleuth Kit in
# one process each: `fls -r -p IMG` for the plain listing, `tsk_recover -a IMG DIR` followed by one
# md5sum run over what it wrote for the digests. Each runs RUNS times (3 by default), taking turns;
# prints the median times, the ratios and whether both sides agree on the MD5s.
#
#   fat_list_bench.sh PROBE [FILES] [RUNS]      (cmake --build BUILD --target fat_list_bench)
#
# The image is filled by one mcopy run (20 folders, files of 0 to 12 KiB, one in fifty of 64 to 320
# KiB), in a private temporary folder removed at the end.
set -euo pipefail

probe=${1:?usage: fat_list_bench.sh PROBE [FILES] [RUNS]}
files=${2:-20000}
runs=${3:-3}
probe=$(readlink -f "$probe")

bench_name=fat_list_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/list_bench_lib.sh"
need_tools mkfs.fat mcopy fls tsk_recover md5sum
bench_work

img="$work/bench.img"
"$(tool mkfs.fat)" -F 32 -s 8 -n BENCH -C "$img" $((1024 * 1024)) >/dev/null
bench_content_setup
list_source_tree
(cd "$work/src" && mcopy -s -i "$img" folder_* ::)

list_bench_run 'FAT32'
