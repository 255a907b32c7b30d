#!/usr/bin/env bash
# The result views over an EXT3 image of about 100,000 items (results_view_bench: the table's first page
# for a folder of 10,000 files, the tree's first page, the expansion of a folder of 10,000 subfolders)
# against The Sleuth Kit listing the same image (`fls -r`). Prints the times and the ratios.
#
#   results_view_bench.sh BENCH [FILES]      (cmake --build BUILD --target results_view_bench_run)
set -euo pipefail

bench=${1:?usage: results_view_bench.sh BENCH [FILES]}
files=${2:-10000}
bench=$(readlink -f "$bench")

bench_name=results_view_bench
source "$(dirname "${BASH_SOURCE[0]}")/../fs/bench_lib.sh"
need_tools mke2fs fls
bench_work

# "files": one folder of FILES files; "wide": FILES empty folders; 80 folders of FILES / 10 files.
src="$work/src"
mkdir -p "$src/files" "$src/wide"
for ((n = 0; n < files; n++)); do
    printf '%d\n' "$n" >"$src/files/file_$n.txt"
    mkdir "$src/wide/folder_$n"
done
per=$((files / 10))
for ((d = 0; d < 80; d++)); do
    mkdir "$src/more_$d"
    for ((n = 0; n < per; n++)); do : >"$src/more_$d/item_$n.dat"; done
done
img="$work/bench.img"
truncate -s 1G "$img"
"$(tool mke2fs)" -q -F -t ext3 -b 4096 -N $((files * 12 + 1000)) -d "$src" "$img"
cat "$img" >/dev/null

QT_QPA_PLATFORM=offscreen "$bench" "$img" files wide | tee "$work/views.txt"

best=
for ((r = 0; r < 3; r++)); do
    t0=$(now)
    "$(tool fls)" -r "$img" >/dev/null
    t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN {print b - a}')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$t; fi
done
printf 'fls -r (whole listing, best of 3):  %8.3f s\n' "$best"
awk -v peer="$best" '/:$/ {group = /opened/ ? "as opened" : "all listed"}
    / s$/ && /^  / {t = $(NF - 1); line = $0; sub(/:? +[0-9.]+ s$/, "", line); sub(/^ +/, "", line)
    printf "  ratio (%s) %-46s %8.3f\n", group, line " / fls", t / peer}' "$work/views.txt"
