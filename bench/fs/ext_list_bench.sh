#!/usr/bin/env bash
# Lists an EXT3 image with salvor-probe, once plainly (`ls IMG`: every inode read for its size and times)
# and once with digests (`ls IMG --md5`), against The Sleuth Kit in one process each: `fls -r -p IMG` for
# the plain listing, `tsk_recover -a IMG DIR` followed by one md5sum run over what it wrote for the
# digests. Each runs RUNS times (3 by default), taking turns; prints the median times (wall and CPU, warm
# cache), the peak memory per listed item, the ratios, whether both sides list the same paths and agree on
# the MD5s. Run as root (or with COLD=1 as root) it also times both listings with a cold cache, the page
# cache dropped before each run, and counts the reads each side made.
#
#   ext_list_bench.sh PROBE [FILES] [RUNS] [SHAPE]      (cmake --build BUILD --target ext_list_bench)
#
# SHAPE is the tree: flat (20 folders, the default) or deep (three levels of folders, 20 files in each
# leaf folder: 10 top folders of 10 folders of FILES/2000 leaves). The image is made and filled by one
# mke2fs -d run (files of 0 to 12 KiB, one in fifty of 64 to 320 KiB), in a private temporary folder
# removed at the end, unless SALVOR_BENCH_KEEP names a folder: there it is kept and used again (one
# image per shape and file count). LIST_ONLY=1 leaves out the digests (for large images).
#
# Figures, 200,000 files, LIST_ONLY=1, 5 runs, medians; ratio fls / probe (above 1: the probe is faster),
# on a shared 8-core VM (load 15 to 24 from other builds: take them as rough; page faults cost much here):
#                         warm CPU probe / fls    ratio   cold wall probe / fls   ratio   bytes an item
#   before (c3e8a4d) flat     1.45 s / 2.01 s     1.39        2.73 s / 3.75 s     1.37     288
#                    deep     1.33 s / 1.08 s     0.81        5.78 s / 4.70 s     0.81     287
#   after            flat     0.72 s / 1.42 s     1.97        1.70 s / 3.83 s     2.25     282
#                    deep     0.94 s / 1.06 s     1.13        5.05 s / 3.90 s     0.77     286
# (deep after: one run gave 1.52 s / 1.13 s under a load of 24, where the probe's 12,400 page faults of
# the tree it keeps cost most; fls keeps no tree.) The listing reads each inode table part once in runs
# of 256 KiB: 92 MB read against 130 MB before, in 10,600 reads against 33,400. Cold, the deep tree's
# time goes to its 11,000 folders' blocks, one random 4 KiB read each.
set -euo pipefail

probe=${1:?usage: ext_list_bench.sh PROBE [FILES] [RUNS] [SHAPE]}
files=${2:-20000}
runs=${3:-3}
shape=${4:-flat}
probe=$(readlink -f "$probe")

bench_name=ext_list_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/list_bench_lib.sh"
need_tools mke2fs fls tsk_recover md5sum
bench_work
store=${SALVOR_BENCH_KEEP:-$work}
mkdir -p "$store"

case $shape in
flat | deep) ;;
*)
    echo "$bench_name: unknown shape $shape (flat or deep)" >&2
    exit 2
    ;;
esac
img="$store/ext3_${shape}_${files}.img"
if [ ! -s "$img" ]; then
    bench_content_setup
    list_source_tree_shaped "$shape"
    # The data, a fifth more for the block maps and the folders, and the inode tables.
    bytes=$(du -s --block-size=4096 "$work/src" | awk '{printf "%.0f\n", $1 * 4096}')
    truncate -s $((bytes * 6 / 5 + (files + files / 15 + 1000) * 256 + (64 << 20))) "$img.tmp"
    "$(tool mke2fs)" -q -F -t ext3 -b 4096 -N $((files + files / 15 + 1000)) -d "$work/src" "$img.tmp"
    rm -rf "$work/src"
    mv "$img.tmp" "$img"
fi

list_bench_run "EXT3, $shape tree" --fs ext
list_bench_same --fs ext
list_bench_cold --fs ext

empty="$store/ext3_empty.img"
if [ ! -s "$empty" ]; then
    truncate -s 256M "$empty.tmp"
    "$(tool mke2fs)" -q -F -t ext3 -b 4096 "$empty.tmp"
    mv "$empty.tmp" "$empty"
fi
list_bench_faults "EXT3, $shape tree" "$empty" --fs ext
