# Shared by the listing benchmarks of FAT32, exFAT, EXT3, ISO 9660 and HFS+ (sourced after bench_lib.sh):
# the source tree their images are made from, and the timed runs of salvor-probe against The Sleuth Kit with
# the report of medians, ratios and MD5 agreement.
#
#   list_source_tree                                  (fills $work/src; bench_content_setup first)
#   list_bench_run LABEL [PROBE_OPTION...]            (after the image $img is made)

list_source_tree() { # 20 folders of $files files in all, below $work/src
    local d n
    mkdir "$work/src"
    for ((d = 0; d < 20; d++)); do mkdir "$work/src/folder_$d"; done
    for ((n = 0; n < files; n++)); do content "$n" >"$work/src/folder_$((n % 20))/file_$n.bin"; done
}

now() { date +%s.%N; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print b / a}'; }
hash_tree() { # DIR: PATH TAB MD5 of the files below it, from one md5sum run
    (cd "$1" && find . -type f -print0 | xargs -0 -r md5sum) | awk '{h = $1; p = $0; sub(/^[0-9a-f]+  \.\//, "", p); print p "\t" h}'
}
written() { grep -P '^folder_[0-9]+/file_[0-9]+\.bin\t[0-9a-f]{32}$' | sort; }

# LABEL names the image in the report; the probe options go after `ls IMG` on both probe runs. Times
# `ls` against `fls -r -p` and `ls --md5` against `tsk_recover -a` + md5sum, $runs times taking turns.
list_bench_run() {
    local label=$1 r t0 t1 t2 t3 t4 f differ ls_s fls_s md5_s tsk_s
    shift
    cat "$img" >/dev/null # into the page cache

    for f in probe_ls fls probe_md5 tsk; do : >"$work/$f.times"; done
    for ((r = 0; r < runs; r++)); do
        t0=$(now)
        "$probe" -nologfile ls "$img" "$@" >/dev/null
        t1=$(now)
        "$(tool fls)" -r -p "$img" >/dev/null
        t2=$(now)
        "$probe" -nologfile ls "$img" "$@" --md5 >"$work/probe.txt"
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

    awk -F'\t' '{print $1 "\t" $NF}' "$work/probe.txt" | written >"$work/a.txt"
    written <"$work/tsk.txt" >"$work/b.txt"
    differ=$(comm -3 "$work/a.txt" "$work/b.txt" | wc -l)

    ls_s=$(median <"$work/probe_ls.times")
    fls_s=$(median <"$work/fls.times")
    md5_s=$(median <"$work/probe_md5.times")
    tsk_s=$(median <"$work/tsk.times")
    printf 'image: %s, %d files; %d run(s) each, medians\n' "$label" "$files" "$runs"
    if [ "$differ" -eq 0 ]; then
        printf 'MD5s: all %d agree with tsk_recover\n' "$(wc -l <"$work/a.txt")"
    else
        printf 'MD5s: NO (%d rows differ of %d)\n' "$differ" "$(wc -l <"$work/a.txt")"
    fi
    printf 'salvor-probe ls:                %8.2f s\n' "$ls_s"
    printf 'fls -r -p:                      %8.2f s   ratio peer / probe %5.2f\n' "$fls_s" "$(ratio "$ls_s" "$fls_s")"
    printf 'salvor-probe ls --md5:          %8.2f s\n' "$md5_s"
    printf 'tsk_recover -a + md5sum:        %8.2f s   ratio peer / probe %5.2f\n' "$tsk_s" "$(ratio "$md5_s" "$tsk_s")"
}
