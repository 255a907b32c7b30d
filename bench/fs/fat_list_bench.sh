#!/usr/bin/env bash
# Lists a FAT32 image with salvor-probe, once plainly (`ls IMG`: every file's size, so every chain walked
# once to bound it) and once with digests (`ls IMG --md5`), against The Sleuth Kit in one process each:
# `fls -r -p IMG` for the plain listing, `tsk_recover -a IMG DIR` followed by one md5sum run over what it
# wrote for the digests. Each runs RUNS times (3 by default), taking turns; prints the median times, the
# ratios and whether both sides agree on the MD5s; then the listing's cost side by side (list_bench_faults:
# wall, user and system CPU, minor page faults, memory per item, the load).
#
#   fat_list_bench.sh PROBE [FILES] [RUNS] [SHAPE]      (cmake --build BUILD --target fat_list_bench)
#
# SHAPE is the tree as in ext_list_bench.sh: flat (20 folders, the default) or deep (20 files a leaf
# folder, three levels down; mcopy makes a large image much faster so, as it looks every short name up in
# its folder). The image is filled by one mcopy run (files of 0 to 12 KiB, one in fifty of 64 to 320 KiB)
# in a private temporary folder removed at the end, unless SALVOR_BENCH_KEEP names a folder: there it is
# kept and used again (one image per shape and file count). LIST_ONLY=1 leaves out the digests.
set -euo pipefail

probe=${1:?usage: fat_list_bench.sh PROBE [FILES] [RUNS] [SHAPE]}
files=${2:-20000}
runs=${3:-3}
shape=${4:-flat}
probe=$(readlink -f "$probe")

bench_name=fat_list_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/list_bench_lib.sh"
need_tools mkfs.fat mcopy fls tsk_recover md5sum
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
# An empty volume of the same kind: what the programs take before any item.
empty="$store/fat32_empty.img"
if [ ! -s "$empty" ]; then
    "$(tool mkfs.fat)" -F 32 -s 8 -n BENCH -C "$empty.tmp" $((256 * 1024)) >/dev/null
    mv "$empty.tmp" "$empty"
fi
img="$store/fat32_${shape}_${files}.img"
if [ ! -s "$img" ]; then
    bench_content_setup
    list_source_tree_shaped "$shape"
    # The data, a fifth more for the folders and the slack of the last clusters, and the FATs.
    kib=$(du -s --block-size=1024 "$work/src" | awk '{printf "%.0f\n", $1 * 6 / 5}')
    rm -f "$img.tmp"
    "$(tool mkfs.fat)" -F 32 -s 8 -n BENCH -C "$img.tmp" $((kib + files * 4 + 65536)) >/dev/null
    (cd "$work/src" && mcopy -s -i "$img.tmp" folder_* ::)
    rm -rf "$work/src"
    mv "$img.tmp" "$img"
fi

list_bench_run "FAT32, $shape tree"
list_bench_faults "FAT32, $shape tree" "$empty"
