#!/usr/bin/env bash
# The diagnostics scan of a 4 GiB image through the diagnostics page (diagnostics_bench: the page's start
# button, the scan in the engine's worker, the map filled from its runs) against badblocks reading the
# same image read-only in 4096-byte blocks (`badblocks -sv -b 4096`). The image holds an EXT3 volume
# with some files, so that our scan also asks the file system about every block. Best of three runs
# each, in turn; prints the times and the ratio (goal <= 1.5).
#
#   diagnostics_bench.sh BENCH [SIZE]      (cmake --build BUILD --target diagnostics_bench_run)
set -euo pipefail

bench=${1:?usage: diagnostics_bench.sh BENCH [SIZE]}
size=${2:-4G}
bench=$(readlink -f "$bench")

bench_name=diagnostics_bench
source "$(dirname "${BASH_SOURCE[0]}")/../fs/bench_lib.sh"
need_tools badblocks mke2fs
bench_work

mkdir -p "$work/src"
for ((n = 0; n < 64; n++)); do head -c 8M /dev/urandom >"$work/src/data_$n.bin"; done
img="$work/bench.img"
truncate -s "$size" "$img"
"$(tool mke2fs)" -q -F -t ext3 -d "$work/src" "$img"
rm -rf "$work/src"

ours_best= peer_best=
for ((r = 0; r < 3; r++)); do
    t0=$(now)
    QT_QPA_PLATFORM=offscreen "$bench" "$img" >"$work/ours.txt"
    t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN {print b - a}')
    if [ -z "$ours_best" ] || awk -v a="$t" -v b="$ours_best" 'BEGIN {exit !(a < b)}'; then ours_best=$t; fi
    t0=$(now)
    "$(tool badblocks)" -sv -b 4096 "$img" >"$work/peer.txt" 2>&1
    t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN {print b - a}')
    if [ -z "$peer_best" ] || awk -v a="$t" -v b="$peer_best" 'BEGIN {exit !(a < b)}'; then peer_best=$t; fi
done
cat "$work/ours.txt"
grep -a "Pass completed" "$work/peer.txt" || true
printf 'diagnostics page scan, %s image (best of 3):  %8.3f s\n' "$size" "$ours_best"
printf 'badblocks -sv -b 4096, same image (best of 3): %8.3f s\n' "$peer_best"
awk -v o="$ours_best" -v p="$peer_best" 'BEGIN { printf "  ratio page scan / badblocks: %8.3f   (goal <= 1.5)\n", o / p }'
