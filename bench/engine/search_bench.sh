#!/usr/bin/env bash
# Searches an EXT3 image of 100,000 files by name with salvor-probe (`search IMG --name TEXT`, the tree
# read and searched by the engine) against The Sleuth Kit's listing filtered by grep (`fls -r -p IMG |
# grep -i TEXT`), and the approximate search (`--fuzzy`, a pattern with one letter wrong) against the
# same exact grep. Each runs RUNS times (3 by default), taking turns; prints the median times, the
# ratios, and whether the exact search finds what grep finds.
#
#   search_bench.sh PROBE [FILES] [RUNS]      (cmake --build BUILD --target search_bench)
set -euo pipefail

probe=${1:?usage: search_bench.sh PROBE [FILES] [RUNS]}
files=${2:-100000}
runs=${3:-3}
probe=$(readlink -f "$probe")

bench_name=search_bench
source "$(dirname "${BASH_SOURCE[0]}")/../fs/bench_lib.sh"
need_tools mke2fs fls grep
bench_work

# 100 folders of short files: the tree, not the data, is what a search reads.
mkdir "$work/src"
for ((d = 0; d < 100; d++)); do mkdir "$work/src/folder_$d"; done
for ((n = 0; n < files; n++)); do printf '%d\n' "$n" >"$work/src/folder_$((n % 100))/file_$n.txt"; done
img="$work/bench.img"
truncate -s 1G "$img"
"$(tool mke2fs)" -q -F -t ext3 -b 4096 -N $((files + 1000)) -d "$work/src" "$img"
cat "$img" >/dev/null

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print b / a}'; }

for f in exact fuzzy peer; do : >"$work/$f.times"; done
for ((r = 0; r < runs; r++)); do
    t0=$(now)
    "$probe" -nologfile search "$img" --name FILE_4242 >"$work/exact.txt"
    t1=$(now)
    "$probe" -nologfile search "$img" --name fiel_4242 --fuzzy >"$work/fuzzy.txt"
    t2=$(now)
    "$(tool fls)" -r -p "$img" | grep -i file_4242 >"$work/peer.txt" || true
    t3=$(now)
    elapsed "$t0" "$t1" >>"$work/exact.times"
    elapsed "$t1" "$t2" >>"$work/fuzzy.times"
    elapsed "$t2" "$t3" >>"$work/peer.times"
done

a=$(sort "$work/exact.txt")
b=$(awk -F'\t' '{print $2}' "$work/peer.txt" | sort)
exact_s=$(median <"$work/exact.times")
fuzzy_s=$(median <"$work/fuzzy.times")
peer_s=$(median <"$work/peer.times")
printf 'image: EXT3, %d files; %d run(s) each, medians\n' "$files" "$runs"
printf '  salvor-probe search:          %8.3f s\n' "$exact_s"
printf '  salvor-probe search --fuzzy:  %8.3f s\n' "$fuzzy_s"
printf '  fls -r -p | grep -i:          %8.3f s\n' "$peer_s"
printf '  ratio search / peer:          %8.2f\n' "$(ratio "$peer_s" "$exact_s")"
printf '  ratio fuzzy / peer:           %8.2f\n' "$(ratio "$peer_s" "$fuzzy_s")"
if [ "$a" = "$b" ]; then echo "  hits: the same ($(wc -l <"$work/exact.txt"))"; else
    echo "  hits DIFFER: ours $(wc -l <"$work/exact.txt"), peer's $(wc -l <"$work/peer.txt")"; fi
