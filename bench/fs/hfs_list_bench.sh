#!/usr/bin/env bash
# Lists an HFS+ volume of 20,000 files with salvor-probe, once plainly (`ls IMG --fs hfs`) and once with
# digests (`ls IMG --fs hfs --md5`), against The Sleuth Kit in one process each: `fls -r -p IMG` for the
# plain listing, `tsk_recover -a IMG DIR` followed by one md5sum run over what it wrote for the digests.
# Each runs RUNS times (3 by default), taking turns; prints the median times, the ratios and whether both
# sides agree on the MD5s.
#
#   hfs_list_bench.sh PROBE [FILES] [RUNS]      (cmake --build BUILD --target hfs_list_bench)
#
# The volume is written by one xorriso run (20 folders, files of 0 to 12 KiB, one in fifty of 64 to
# 320 KiB) and cut out of its Apple partition map, in a private temporary folder removed at the end.
set -euo pipefail

probe=${1:?usage: hfs_list_bench.sh PROBE [FILES] [RUNS]}
files=${2:-20000}
runs=${3:-3}
probe=$(readlink -f "$probe")

bench_name=hfs_list_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/list_bench_lib.sh"
need_tools xorriso mmls fls tsk_recover md5sum
bench_work

img="$work/bench.hfs"
bench_content_setup
list_source_tree
"$(tool xorriso)" -as mkisofs -quiet -hfsplus -V BENCH -o "$work/bench.iso" "$work/src"
read -r start count < <("$(tool mmls)" "$work/bench.iso" | awk '$NF == "Apple_HFS" {print $3 + 0, $5 + 0; exit}')
dd if="$work/bench.iso" of="$img" bs=512 skip="$start" count="$count" status=none
rm -f "$work/bench.iso"

list_bench_run 'HFS+' --fs hfs
