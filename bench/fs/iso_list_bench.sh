#!/usr/bin/env bash
# Lists an ISO 9660 image (Joliet names) of 20,000 files with salvor-probe, once plainly (`ls IMG`) and
# once with digests (`ls IMG --md5`), against The Sleuth Kit in
# one process each: `fls -r -p IMG` for the plain listing, `tsk_recover -a IMG DIR` followed by one
# md5sum run over what it wrote for the digests. Each runs RUNS times (3 by default), taking turns;
# prints the median times, the ratios and whether both sides agree on the MD5s.
#
#   iso_list_bench.sh PROBE [FILES] [RUNS]      (cmake --build BUILD --target iso_list_bench)
#
# The image is written by one genisoimage run (20 folders, files of 0 to 12 KiB, one in fifty of 64 to
# 320 KiB), in a private temporary folder removed at the end.
set -euo pipefail

probe=${1:?usage: iso_list_bench.sh PROBE [FILES] [RUNS]}
files=${2:-20000}
runs=${3:-3}
probe=$(readlink -f "$probe")

bench_name=iso_list_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/list_bench_lib.sh"
need_tools genisoimage fls tsk_recover md5sum
bench_work

img="$work/bench.iso"
bench_content_setup
list_source_tree
"$(tool genisoimage)" -quiet -J -joliet-long -V BENCH -o "$img" "$work/src"

list_bench_run 'ISO 9660 with Joliet'
