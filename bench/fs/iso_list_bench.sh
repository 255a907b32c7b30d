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
need_tools genisoimage fls tsk_recover md5sum
bench_work

img="$work/bench.iso"
bench_content_setup
mkdir "$work/src"
for ((d = 0; d < 20; d++)); do mkdir "$work/src/folder_$d"; done
for ((n = 0; n < files; n++)); do content "$n" >"$work/src/folder_$((n % 20))/file_$n.bin"; done
"$(tool genisoimage)" -quiet -J -joliet-long -V BENCH -o "$img" "$work/src"

now() { date +%s.%N; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }
hash_tree() { # DIR: PATH TAB MD5 of the files below it, from one md5sum run
    (cd "$1" && find . -type f -print0 | xargs -0 -r md5sum) | awk '{h = $1; p = $0; sub(/^[0-9a-f]+  \.\//, "", p); print p "\t" h}'
}
cat "$img" >/dev/null  # into the page cache

for f in probe_ls fls probe_md5 tsk; do : >"$work/$f.times"; done
for ((r = 0; r < runs; r++)); do
    t0=$(now)
    "$probe" -nologfile ls "$img" >/dev/null
    t1=$(now)
    "$(tool fls)" -r -p "$img" >/dev/null
    t2=$(now)
    "$probe" -nologfile ls "$img" --md5 >"$work/probe.txt"
    t3=$(now)
    rm -rf "$work/tsk.out"
    mkdir "$work/tsk.out"
    "$(tool tsk_recover)" -a "$img" "$work/tsk.out" >/dev/null 2>&1
    hash_tree "$work/tsk.out" >"$work/tsk.txt"
    t4=$(now)
    elapsed "$t0" "$t1" >>"$work/probe_ls.times"
    elapsed "$t1" "$t2" >>"$work/fls.times"
    elapsed "$t2" "$t3" >>"$work/probe_md5.times"
    elapsed "$t3" "$t4" >>"$work/tsk.times"
done

written() { grep -P '^folder_[0-9]+/file_[0-9]+\.bin\t[0-9a-f]{32}$' | sort; }
awk -F'\t' '{print $1 "\t" $NF}' "$work/probe.txt" | written >"$work/a.txt"
written <"$work/tsk.txt" >"$work/b.txt"
differ=$(comm -3 "$work/a.txt" "$work/b.txt" | wc -l)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print b / a}'; }
ls_s=$(median <"$work/probe_ls.times")
fls_s=$(median <"$work/fls.times")
md5_s=$(median <"$work/probe_md5.times")
tsk_s=$(median <"$work/tsk.times")
printf 'image: ISO 9660 with Joliet, %d files; %d run(s) each, medians\n' "$files" "$runs"
if [ "$differ" -eq 0 ]; then
    printf 'MD5s: all %d agree with tsk_recover\n' "$(wc -l <"$work/a.txt")"
else
    printf 'MD5s: NO (%d rows differ of %d)\n' "$differ" "$(wc -l <"$work/a.txt")"
fi
printf 'salvor-probe ls:                %8.2f s\n' "$ls_s"
printf 'fls -r -p:                      %8.2f s   ratio peer / probe %5.2f\n' "$fls_s" "$(ratio "$ls_s" "$fls_s")"
printf 'salvor-probe ls --md5:          %8.2f s\n' "$md5_s"
printf 'tsk_recover -a + md5sum:        %8.2f s   ratio peer / probe %5.2f\n' "$tsk_s" "$(ratio "$md5_s" "$tsk_s")"
