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

# One timed run of a command: wall seconds, CPU seconds (user + system) and peak RSS in KiB appended as
# a line to the file TIMES. The command's output goes to OUT.
timed() { # TIMES OUT COMMAND...
    local times=$1 out=$2
    shift 2
    /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >"$out" 2>/dev/null || true
    awk '{print $1, $2 + $3, $4}' "$work/time.txt" >>"$times"
}
col() { awk -v c="$1" '{print $c}'; } # N: the Nth column

# LABEL names the image in the report; the probe options go after `ls IMG` on both probe runs. Times
# `ls` against `fls -r -p` (wall and CPU time, peak memory) and `ls --md5` against `tsk_recover -a` +
# md5sum, $runs times taking turns. With LIST_ONLY=1 only the listings run (for large images, where
# writing every file out would take most of the run); the digests are then not compared.
list_bench_run() {
    local label=$1 r t0 t1 f differ ls_s fls_s md5_s tsk_s
    shift
    need_time
    cat "$img" >/dev/null # into the page cache

    for f in probe_ls fls probe_md5 tsk; do : >"$work/$f.times"; done
    for ((r = 0; r < runs; r++)); do
        timed "$work/probe_ls.times" /dev/null "$probe" -nologfile ls "$img" "$@"
        timed "$work/fls.times" /dev/null "$(tool fls)" -r -p "$img"
        [ -n "${LIST_ONLY:-}" ] && continue
        t0=$(now)
        "$probe" -nologfile ls "$img" "$@" --md5 >"$work/probe.txt"
        t1=$(now)
        elapsed "$t0" "$t1" >>"$work/probe_md5.times"
        t0=$(now)
        rm -rf "$work/tsk.out"
        mkdir "$work/tsk.out"
        "$(tool tsk_recover)" -a "$img" "$work/tsk.out" >/dev/null 2>&1
        hash_tree "$work/tsk.out" >"$work/tsk.txt"
        t1=$(now)
        elapsed "$t0" "$t1" >>"$work/tsk.times"
    done

    printf 'image: %s, %d files; %d run(s) each, medians\n' "$label" "$files" "$runs"
    ls_s=$(col 1 <"$work/probe_ls.times" | median)
    fls_s=$(col 1 <"$work/fls.times" | median)
    printf 'salvor-probe ls:                %8.2f s   CPU %8.2f s   peak %8d KiB\n' "$ls_s" \
        "$(col 2 <"$work/probe_ls.times" | median)" "$(col 3 <"$work/probe_ls.times" | median)"
    printf 'fls -r -p:                      %8.2f s   CPU %8.2f s   peak %8d KiB\n' "$fls_s" \
        "$(col 2 <"$work/fls.times" | median)" "$(col 3 <"$work/fls.times" | median)"
    printf 'ratio peer / probe:             %8.2f     CPU %8.2f\n' "$(ratio "$ls_s" "$fls_s")" \
        "$(ratio "$(col 2 <"$work/probe_ls.times" | median)" "$(col 2 <"$work/fls.times" | median)")"
    [ -n "${LIST_ONLY:-}" ] && return 0

    awk -F'\t' '{print $1 "\t" $NF}' "$work/probe.txt" | written >"$work/a.txt"
    written <"$work/tsk.txt" >"$work/b.txt"
    differ=$(comm -3 "$work/a.txt" "$work/b.txt" | wc -l)
    md5_s=$(median <"$work/probe_md5.times")
    tsk_s=$(median <"$work/tsk.times")
    if [ "$differ" -eq 0 ]; then
        printf 'MD5s: all %d agree with tsk_recover\n' "$(wc -l <"$work/a.txt")"
    else
        printf 'MD5s: NO (%d rows differ of %d)\n' "$differ" "$(wc -l <"$work/a.txt")"
    fi
    printf 'salvor-probe ls --md5:          %8.2f s\n' "$md5_s"
    printf 'tsk_recover -a + md5sum:        %8.2f s   ratio peer / probe %5.2f\n' "$tsk_s" "$(ratio "$md5_s" "$tsk_s")"
}
