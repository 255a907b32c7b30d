# Shared by the listing benchmarks of FAT32, exFAT, EXT3, ISO 9660 and HFS+ (sourced after bench_lib.sh):
# the source tree their images are made from, and the timed runs of salvor-probe against The Sleuth Kit with
# the report of medians, ratios and MD5 agreement.
#
#   list_source_tree                                  (fills $work/src; bench_content_setup first)
#   list_source_tree_shaped SHAPE [ROOT]              (the same, flat or deep, by one awk run)
#   list_bench_run LABEL [PROBE_OPTION...]            (after the image $img is made)

list_source_tree() { # 20 folders of $files files in all, below $work/src
    local d n
    mkdir "$work/src"
    for ((d = 0; d < 20; d++)); do mkdir "$work/src/folder_$d"; done
    for ((n = 0; n < files; n++)); do content "$n" >"$work/src/folder_$((n % 20))/file_$n.bin"; done
}

# The tree of $shape below ROOT ($work/src by default, made here; another must exist, a mount point for one),
# the files' bytes as bench_lib.sh's content() makes them, written by one awk run (a shell loop takes most
# of an hour for 200,000 files): flat is 20 folders, deep 20 files a leaf folder three levels down
# (folder_A/folder_B/folder_C/file_N.bin), wide 50 folders of files of 700 to 16,000 bytes each.
list_source_tree_shaped() { # SHAPE [ROOT]
    local root=${2:-$work/src}
    [ -n "${2:-}" ] || mkdir "$root"
    printf '%s' "$noise" >"$work/noise.txt"
    awk -v files="$files" -v shape="$1" -v noisefile="$work/noise.txt" -v root="$root" 'BEGIN {
        getline noise <noisefile
        for (n = 0; n < files; n++) {
            if (shape == "flat") {
                dir = root "/folder_" (n % 20)
            } else if (shape == "wide") {
                dir = root "/folder_" (n % 50)
            } else {
                leaf = int(n / 20)
                dir = root "/folder_" (leaf % 10) "/folder_" (int(leaf / 10) % 10) "/folder_" int(leaf / 100)
            }
            if (!(dir in made)) { made[dir] = 1; system("mkdir -p \"" dir "\"") }
            # The line "file N" below adds at most 11 bytes.
            if (shape == "wide") size = 700 + (n * 2654435761) % 15290
            else if (n % 50 == 0) size = 65536 + (n * 7919) % 262144
            else size = (n * 2654435761) % 12289
            f = dir "/file_" n ".bin"
            printf "%s", substr(noise, n % 997 + 1, size) > f
            printf "file %d\n", n > f
            close(f)
        }
    }'
}

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print b / a}'; }
hash_tree() { # DIR: PATH TAB MD5 of the files below it, from one md5sum run
    (cd "$1" && find . -type f -print0 | xargs -0 -r md5sum) | awk '{h = $1; p = $0; sub(/^[0-9a-f]+  \.\//, "", p); print p "\t" h}'
}
written() { grep -P '^(folder_[0-9]+/)+file_[0-9]+\.bin\t[0-9a-f]{32}$' | sort; }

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

# Whether `ls IMG` (with the probe options given) names the same paths as `fls -r -p IMG`, The Sleuth Kit's
# own folder of orphans left out; prints the count or the first paths that differ.
list_bench_same() { # [PROBE_OPTION...]
    "$probe" -nologfile ls "$img" "$@" | cut -f1 | sort >"$work/ls_paths.txt"
    "$(tool fls)" -r -p "$img" | cut -f2- | grep -v '^\$OrphanFiles' | sort >"$work/fls_paths.txt"
    local differ
    differ=$(comm -3 "$work/ls_paths.txt" "$work/fls_paths.txt" | wc -l)
    if [ "$differ" -eq 0 ]; then
        printf 'listing: all %d paths agree with fls\n' "$(wc -l <"$work/ls_paths.txt")"
    else
        printf 'listing: NO (%d paths differ; probe %d, fls %d), first:\n' "$differ" \
            "$(wc -l <"$work/ls_paths.txt")" "$(wc -l <"$work/fls_paths.txt")"
        comm -3 "$work/ls_paths.txt" "$work/fls_paths.txt" | head -5
    fi
    printf 'probe peak memory per item:     %8.0f bytes\n' \
        "$(awk -v k="$(col 3 <"$work/probe_ls.times" | median)" -v n="$(wc -l <"$work/ls_paths.txt")" \
            'BEGIN {print k * 1024 / n}')"
}

# Cold-cache listings, as root only: the page cache dropped before each run of either side, $runs times
# taking turns; prints the median wall times and the bytes read (the median of /usr/bin/time's %I).
list_bench_cold() { # [PROBE_OPTION...]
    if [ "$(id -u)" -ne 0 ] || [ ! -w /proc/sys/vm/drop_caches ]; then
        echo 'cold cache: not measured (needs root to drop the page cache)'
        return 0
    fi
    local r f
    for f in probe_cold fls_cold; do : >"$work/$f.times"; done
    for ((r = 0; r < runs; r++)); do
        sync
        echo 3 >/proc/sys/vm/drop_caches
        /usr/bin/time -f '%e %I' -o "$work/time.txt" "$probe" -nologfile ls "$img" "$@" >/dev/null 2>&1 || true
        cat "$work/time.txt" >>"$work/probe_cold.times"
        sync
        echo 3 >/proc/sys/vm/drop_caches
        /usr/bin/time -f '%e %I' -o "$work/time.txt" "$(tool fls)" -r -p "$img" >/dev/null 2>&1 || true
        cat "$work/time.txt" >>"$work/fls_cold.times"
    done
    local p q
    p=$(col 1 <"$work/probe_cold.times" | median)
    q=$(col 1 <"$work/fls_cold.times" | median)
    printf 'cold salvor-probe ls:           %8.2f s   read %8.1f MiB\n' "$p" \
        "$(col 2 <"$work/probe_cold.times" | median | awk '{print $1 / 2048}')"
    printf 'cold fls -r -p:                 %8.2f s   read %8.1f MiB\n' "$q" \
        "$(col 2 <"$work/fls_cold.times" | median | awk '{print $1 / 2048}')"
    printf 'cold ratio peer / probe:        %8.2f\n' "$(ratio "$p" "$q")"
}

# The listing's cost side by side: `salvor-probe ls IMG` (the probe options given) and `fls -r -p IMG`, $runs
# times taking turns, each timed by /usr/bin/time: wall, user and system CPU, minor page faults and peak
# memory, with the machine's load (1-minute average) read before each run. Memory per item is the peak
# above the same program's peak on EMPTY (an empty volume of the same kind), divided by the items the
# probe lists. With BEFORE=PROBE an older probe takes its turn too, and its output is compared with this
# one's byte for byte. The goals: minor faults at most 3 times fls's, at most 200 bytes an item.
#
# Figures at 200,000 files, 3 runs each, medians, on a shared 8-core VM (load 11 to 15); before is the
# probe whose items came one by one from the heap, after the one whose items come from their volume's
# pool (huge pages past its first block), 48 bytes smaller:
#                     minor faults: fls / before / after      bytes an item: before / after   user s: before / after
#   EXT3 flat (ext_list_bench)      1,974 / 11,704 / 2,590             213 / 142           0.57 / 0.26
#   FAT32 deep (fat_list_bench)     1,742 / 13,974 / 2,286             253 / 181           2.33 / 1.38
#   NTFS (ntfs_list_memory_bench)   2,358 / 17,294 / 5,229             313 / 250           1.06 / 0.82
# Then NTFS again (load 4.7 to 4.9): before, items held their record summaries while $MFT's windows kept
# them too, and a window was read into a 4 MiB buffer; after, a window lets its summaries go once its
# items took them all, folder records held go to their first read, windows are read 1 MiB at a time and
# the item lost its second volume link (160 bytes):
#   NTFS (ntfs_list_memory_bench)   2,357 / 4,938 / 2,101              252 / 182           0.47 / 0.41
list_bench_faults() { # LABEL EMPTY_IMG [PROBE_OPTION...]
    local label=$1 empty=$2 r side items base
    shift 2
    need_time
    local -a sides=(fls probe)
    [ -n "${BEFORE:-}" ] && sides=(fls before probe)
    side_command() { # SIDE IMG: the command line, one word a line
        case $1 in
        fls) printf '%s\n' "$(tool fls)" -r -p "$2" ;;
        probe) printf '%s\n' "$probe" -nologfile ls "$2" "${probe_options[@]}" ;;
        before) printf '%s\n' "$(readlink -f "$BEFORE")" -nologfile ls "$2" "${probe_options[@]}" ;;
        esac
    }
    local -a probe_options=("$@") command
    timed_side() { # SIDE IMG TIMES OUT
        mapfile -t command < <(side_command "$1" "$2")
        local load
        load=$(cut -d' ' -f1 /proc/loadavg)
        /usr/bin/time -f '%e %U %S %R %M' -o "$work/faults_time.txt" "${command[@]}" >"$4" 2>/dev/null || true
        # The last line: /usr/bin/time puts a line about a non-zero exit before it (fls on an empty volume).
        printf '%s %s\n' "$(tail -n 1 "$work/faults_time.txt")" "$load" >>"$3"
    }
    cat "$img" "$empty" >/dev/null # into the page cache
    for side in "${sides[@]}"; do
        : >"$work/$side.cost"
        : >"$work/$side.base"
        timed_side "$side" "$empty" "$work/$side.base" /dev/null
    done
    for ((r = 0; r < runs; r++)); do
        for side in "${sides[@]}"; do timed_side "$side" "$img" "$work/$side.cost" "$work/$side.out"; done
    done
    items=$(wc -l <"$work/probe.out")
    printf '\nlisting cost: %s, %d items listed; %d run(s) each taking turns, medians; load %s to %s\n' \
        "$label" "$items" "$runs" "$(cat "$work"/*.cost | col 6 | sort -g | head -1)" \
        "$(cat "$work"/*.cost | col 6 | sort -g | tail -1)"
    printf '%-26s %8s %8s %8s %12s %10s %11s\n' '' 'wall s' 'user s' 'sys s' 'minor flt' 'peak KiB' 'bytes/item'
    for side in "${sides[@]}"; do
        base=$(col 5 <"$work/$side.base")
        printf '%-26s %8.2f %8.2f %8.2f %12d %10d %11.0f\n' \
            "$(case $side in fls) echo 'fls -r -p' ;; probe) echo 'salvor-probe ls' ;; before) echo 'salvor-probe ls (BEFORE)' ;; esac)" \
            "$(col 1 <"$work/$side.cost" | median)" "$(col 2 <"$work/$side.cost" | median)" \
            "$(col 3 <"$work/$side.cost" | median)" "$(col 4 <"$work/$side.cost" | median)" \
            "$(col 5 <"$work/$side.cost" | median)" \
            "$(col 5 <"$work/$side.cost" | median | awk -v b="$base" -v n="$items" '{print ($1 - b) * 1024 / n}')"
    done
    printf 'empty volume peaks (KiB):'
    for side in "${sides[@]}"; do printf ' %s %d' "$side" "$(col 5 <"$work/$side.base")"; done
    printf '\n'
    local faults bytes
    faults=$(ratio "$(col 4 <"$work/fls.cost" | median)" "$(col 4 <"$work/probe.cost" | median)")
    bytes=$(col 5 <"$work/probe.cost" | median | awk -v b="$(col 5 <"$work/probe.base")" -v n="$items" \
        '{printf "%.0f", ($1 - b) * 1024 / n}')
    printf 'minor faults probe / fls:   %6.2f   (goal at most 3): %s\n' "$faults" \
        "$(awk -v f="$faults" 'BEGIN {print (f <= 3 ? "met" : "NOT met")}')"
    printf 'probe bytes an item:        %6d   (goal at most 200): %s\n' "$bytes" \
        "$( ((bytes <= 200)) && echo met || echo 'NOT met')"
    if [ -n "${BEFORE:-}" ]; then
        if cmp -s "$work/before.out" "$work/probe.out"; then
            echo 'output: byte-identical to the BEFORE probe'
        else
            echo 'output: DIFFERS from the BEFORE probe'
        fi
    fi
}
