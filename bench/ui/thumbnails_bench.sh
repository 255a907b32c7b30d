#!/usr/bin/env bash
# The first screen of the thumbnail view (thumbnails_bench: 40 cells of a folder of FILES JPEG and PNG
# pictures of 640 x 480 on an EXT3 image, read through the engine's item streams) against ImageMagick
# making 120 x 120 thumbnails of the same 40 files (`convert -thumbnail 120x120`), once per file as a
# thumbnailer runs it and once for all 40 in one run. Prints the times and the ratios (goal <= 1.0).
#
#   thumbnails_bench.sh BENCH [FILES] [CELLS]      (cmake --build BUILD --target thumbnails_bench_run)
set -euo pipefail

bench=${1:?usage: thumbnails_bench.sh BENCH [FILES] [CELLS]}
files=${2:-1000}
cells=${3:-40}
bench=$(readlink -f "$bench")

bench_name=thumbnails_bench
source "$(dirname "${BASH_SOURCE[0]}")/../fs/bench_lib.sh"
need_tools convert mke2fs
bench_work

# 20 plasma pictures, each as JPEG and PNG; the folder holds FILES copies, JPEG and PNG in turn.
convert=$(tool convert)
src="$work/src/pictures"
mkdir -p "$src" "$work/base"
for ((b = 0; b < 20; b++)); do
    "$convert" -size 640x480 -seed $((b + 1)) plasma:fractal -blur 0x1 -depth 8 \
        -write "jpg:$work/base/$b.jpg" "png:$work/base/$b.png"
done
for ((n = 0; n < files; n++)); do
    if ((n % 2)); then ext=png; else ext=jpg; fi
    cp "$work/base/$((n % 20)).$ext" "$(printf '%s/photo_%04d.%s' "$src" "$n" "$ext")"
done
img="$work/bench.img"
truncate -s 1G "$img"
"$(tool mke2fs)" -q -F -t ext3 -b 4096 -d "$work/src" "$img"
cat "$img" >/dev/null

QT_QPA_PLATFORM=offscreen "$bench" "$img" pictures "$cells" | tee "$work/thumbs.txt" | grep -v '^item: '
mapfile -t items < <(sed -n 's/^item: //p' "$work/thumbs.txt")
[ ${#items[@]} -gt 0 ] || { echo "$bench_name: no items were made" >&2; exit 1; }
paths=()
for name in "${items[@]}"; do paths+=("$src/$name"); done

best_of_3() { # COMMAND...: the best time of three runs
    local best= t0 t r
    for ((r = 0; r < 3; r++)); do
        t0=$(now)
        "$@" >/dev/null
        t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN {print b - a}')
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$t; fi
    done
    echo "$best"
}
mkdir -p "$work/out"
each() { local p i=0; for p in "${paths[@]}"; do "$convert" "$p" -thumbnail 120x120 "$work/out/each_$((i++)).png"; done; }
all() { "$convert" "${paths[@]}" -thumbnail 120x120 "$work/out/all_%02d.png"; }
peer_each=$(best_of_3 each)
peer_all=$(best_of_3 all)
printf 'convert -thumbnail 120x120, %d files, one run each (best of 3): %8.3f s\n' "${#paths[@]}" "$peer_each"
printf 'convert -thumbnail 120x120, %d files in one run (best of 3):    %8.3f s\n' "${#paths[@]}" "$peer_all"
ours=$(awk '/first screen, made/ {print $(NF - 1)}' "$work/thumbs.txt")
cold=$(awk '/first screen, cold/ {print $(NF - 1)}' "$work/thumbs.txt")
awk -v o="$ours" -v c="$cold" -v e="$peer_each" -v a="$peer_all" 'BEGIN {
    printf "  ratio first screen (made) / convert one run each:  %8.3f\n", o / e
    printf "  ratio first screen (made) / convert in one run:    %8.3f   (goal <= 1.0)\n", o / a
    printf "  ratio first screen (cold) / convert in one run:    %8.3f\n", c / a }'
