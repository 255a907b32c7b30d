#!/usr/bin/env bash
# Saves every file of an NTFS volume of 50,000 small files (2 GiB by default) with salvor-probe (`save IMG
# --to DIR`) against The Sleuth Kit's `tsk_recover -a IMG DIR` (every allocated file). Prints the reads of
# the image each makes (pread64 and read calls and bytes, counted by strace in one run of each, with the probe's
# reads of a whole 256 KiB cache line and the distinct offsets of those), then each one's cost over RUNS
# runs taking turns (3 by default), each timed by /usr/bin/time: wall, user and system CPU, minor and
# major page faults, with the machine's load (1-minute average) read before each run; medians and the
# ratio probe / tsk_recover; and whether both saved every file as written.
#
#   ntfs_save_all_bench.sh PROBE [FILES] [RUNS] [SIZE] [SHAPE]  (cmake --build BUILD --target ntfs_save_all_bench)
#
# SHAPE is the tree: flat (20 folders, the default, files as below) or wide (50 folders of files of 700 to
# 16,000 bytes each). The futex and utimensat calls of one run of each side are counted too (strace -f -c),
# per file saved.
#
# With BEFORE=PROBE an older probe takes its turn too (its reads are counted as well), so that a change is
# measured against the build before it in the same runs.
#
# The volume is filled through the ntfs-3g FUSE driver (20 folders, files of 0 to 12 KiB, one in fifty of
# 64 to 320 KiB, as bench_lib.sh's content() makes them): most files end in a part of a cluster, and many in
# a part of a 512-byte sector. The image is read from the page cache by every run (it is read once before
# the runs); the saves go to the same temporary folder, emptied before each run. Everything is made in a
# private temporary folder and removed at the end (kept with KEEP_WORK=1), unless SALVOR_BENCH_IMAGES names
# a folder to keep the image in.
#
# Figures (2 GiB, 50,000 files, 3 runs each taking turns, medians, a shared 8-core machine at load 27):
# before is the probe that read a head or tail of a file that is no whole sector through a 256 KiB cache
# line (evicted before the next file needed it), after the one that reads the sectors the part lies in,
# around the cache, and copies the part out:
#               pread calls   pread bytes   of 256 KiB (offsets)   wall s   sys s   CPU s   minor faults
#   before          104,241   8,927,683,104     32,791 (2,613)      12.95    5.37    6.97      10,542
#   after           128,068   1,232,739,360      2,680 (1,630)       8.09    2.67    3.99      10,553
#   tsk_recover -a  (81,635 read calls, 5,346,736,044 bytes)        20.43    3.72    4.86       1,952
# The ratio to tsk_recover -a: wall 0.63 before, 0.40 after; CPU 1.43 before, 0.82 after. Both save every
# file as written.
#
# Then the wide tree (1 GiB, 50,000 files in 50 folders, 5 runs each taking turns, medians of user + system
# CPU and of the ratio run by run, load 26 to 29): before, each file's times were set twice and its name woke
# the window's thread (139,906 futex and 100,000 utimensat calls for 50,000 files), and every index block of
# the folders was read through a 256 KiB cache line (2,633 line reads, 1,091 MiB read in all); after, the
# times are set once, the names wake the window at most once per 50 ms (1,719 futex calls) and the index
# blocks are read once around the cache (197 line reads, 502 MiB):
#                   CPU s probe / tsk_recover -a   ratio     peak MiB
#   before                 5.14 / 6.23            0.82        50.3
#   after                  3.42 / 5.29            0.66        34.3      (a second call: 4.36 / 5.94, 0.69)
set -euo pipefail

probe=${1:?usage: ntfs_save_all_bench.sh PROBE [FILES] [RUNS] [SIZE] [SHAPE]}
files=${2:-50000}
runs=${3:-3}
size=${4:-2G}
shape=${5:-flat}
probe=$(readlink -f "$probe")
before=${BEFORE:+$(readlink -f "$BEFORE")}

bench_name=ntfs_save_all_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/list_bench_lib.sh"
need_tools mkntfs ntfs-3g tsk_recover md5sum strace
need_time
need_fuse "the files are written through an ntfs-3g mount"
need_plain_build "$probe" ${before:+"$before"}
bench_work

# The image and what was written to it (path and MD5, the oracle for both tools): made once per count and
# size, kept where SALVOR_BENCH_IMAGES says (a second run then reuses them).
images=${SALVOR_BENCH_IMAGES:-$work}
mkdir -p "$images"
case $shape in
flat) img="$images/ntfs_save_all_${files}_$size.img" ;;
wide) img="$images/ntfs_save_all_${files}_${size}_wide.img" ;;
*)
    echo "$bench_name: unknown shape $shape (flat or wide)" >&2
    exit 2
    ;;
esac
if [ ! -s "$img" ] || [ ! -s "$img.written" ]; then
    rm -f "$img" "$img.written"
    truncate -s "$size" "$img.part"
    "$(tool mkntfs)" -F -Q -q -c 4096 -L bench "$img.part" 2>/dev/null
    bench_content_setup
    timeout 60 "$(tool ntfs-3g)" "$img.part" "$mnt"
    list_source_tree_shaped "$shape" "$mnt"
    hash_tree "$mnt" | written >"$img.written"
    sync
    umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
    mv "$img.part" "$img"
fi
cp "$img.written" "$work/written.txt"
cat "$img" >/dev/null # into the page cache

# The command line of a side, one word a line, saving into DIR.
side_command() { # SIDE DIR
    case $1 in
    probe) printf '%s\n' "$probe" -nologfile save "$img" --to "$2" ;;
    before) printf '%s\n' "$before" -nologfile save "$img" --to "$2" ;;
    tsk) printf '%s\n' "$(tool tsk_recover)" -a "$img" "$2" ;;
    esac
}
sides=(probe tsk)
[ -n "$before" ] && sides=(before probe tsk)
label() { case $1 in probe) echo "salvor-probe save" ;; before) echo "before: save" ;; tsk) echo "tsk_recover -a" ;; esac; }

# The reads of one run of a side, from strace: pread64 calls and bytes, those of a whole 256 KiB cache line
# and their distinct offsets, read calls and bytes (tsk_recover reads the image with read; the probe reads
# its settings so).
reads_of() { # SIDE
    local out="$work/$1.reads"
    local -a command
    rm -rf "$work/out" && mkdir "$work/out"
    mapfile -t command < <(side_command "$1" "$work/out")
    strace -f -s 0 -e trace=pread64,read -o "$work/strace.txt" "${command[@]}" >/dev/null 2>&1 || true
    # A pread64 line ends in ", SIZE, OFFSET) = GOT", a read line in ", SIZE) = GOT" (a resumed one too).
    awk '/pread64/ && match($0, /, [0-9]+, [0-9]+\) += -?[0-9]+$/) {
        split(substr($0, RSTART + 2), f, /[,)= ]+/)
        calls++; if (f[3] > 0) bytes += f[3]
        if (f[1] == 262144) { lines++; seen[f[2]] = 1 }
        next
    }
    /read/ && match($0, /, [0-9]+\) += -?[0-9]+$/) {
        split(substr($0, RSTART + 2), f, /[,)= ]+/)
        rcalls++; if (f[2] > 0) rbytes += f[2]
    } END {
        n = 0; for (o in seen) n++
        printf "%d %.0f %d %d %d %.0f\n", calls, bytes, lines, n, rcalls, rbytes
    }' "$work/strace.txt" >"$out"
}

printf 'image: %s NTFS, %d files (%s tree) written through an ntfs-3g FUSE mount; %d run(s) each, medians\n' \
    "$size" "$files" "$shape" "$runs"
printf '%-20s %12s %14s %12s %10s %12s %14s\n' "reads" "pread calls" "pread bytes" "of 256 KiB" "offsets" "read calls" "read bytes"
for side in "${sides[@]}"; do
    reads_of "$side"
    read -r calls bytes lines offsets rcalls rbytes <"$work/$side.reads"
    printf '%-20s %12d %14d %12d %10d %12d %14d\n' "$(label "$side")" "$calls" "$bytes" "$lines" "$offsets" "$rcalls" "$rbytes"
done

# The futex and utimensat calls of one run of a side (every thread), per file written.
printf '\n%-20s %12s %12s %12s %12s\n' "calls" "futex" "per file" "utimensat" "per file"
for side in "${sides[@]}"; do
    rm -rf "$work/out" && mkdir "$work/out"
    mapfile -t command < <(side_command "$side" "$work/out")
    strace -f -c -e trace=futex,utimensat -o "$work/strace_c.txt" "${command[@]}" >/dev/null 2>&1 || true
    saved=$(find "$work/out" -type f | wc -l)
    futex=$(awk '$NF == "futex" {print $4}' "$work/strace_c.txt")
    utimensat=$(awk '$NF == "utimensat" {print $4}' "$work/strace_c.txt")
    printf '%-20s %12d %12.2f %12d %12.2f\n' "$(label "$side")" "${futex:-0}" "$(ratio "$saved" "${futex:-0}")" \
        "${utimensat:-0}" "$(ratio "$saved" "${utimensat:-0}")"
done

for side in "${sides[@]}"; do : >"$work/$side.times"; done
for ((r = 0; r < runs; r++)); do
    for side in "${sides[@]}"; do
        rm -rf "$work/out" && mkdir "$work/out"
        mapfile -t command < <(side_command "$side" "$work/out")
        load=$(cut -d' ' -f1 /proc/loadavg)
        /usr/bin/time -f '%e %U %S %R %F' -o "$work/time.txt" "${command[@]}" >/dev/null 2>"$work/$side.err" || true
        printf '%s %s\n' "$(tail -n 1 "$work/time.txt")" "$load" >>"$work/$side.times"
        if ((r == 0)); then hash_tree "$work/out" | written >"$work/$side.set"; fi
    done
done

printf '\n%-20s %8s %8s %8s %8s %10s %8s %8s\n' "" "wall s" "user s" "sys s" "CPU s" "minor pf" "major pf" "load"
for side in "${sides[@]}"; do
    t="$work/$side.times"
    printf '%-20s %8.2f %8.2f %8.2f %8.2f %10d %8d %8.2f\n' "$(label "$side")" "$(col 1 <"$t" | median)" \
        "$(col 2 <"$t" | median)" "$(col 3 <"$t" | median)" "$(awk '{print $2 + $3}' "$t" | median)" \
        "$(col 4 <"$t" | median)" "$(col 5 <"$t" | median)" "$(col 6 <"$t" | median)"
done
wall() { col 1 <"$work/$1.times" | median; }
cpu() { awk '{print $2 + $3}' "$work/$1.times" | median; }
for side in "${sides[@]}"; do
    [ "$side" = tsk ] && continue
    printf '%-20s wall %5.2f   CPU %5.2f   (%s / tsk_recover -a)\n' "ratio" "$(ratio "$(wall tsk)" "$(wall "$side")")" \
        "$(ratio "$(cpu tsk)" "$(cpu "$side")")" "$(label "$side")"
done
for side in "${sides[@]}"; do
    differ=$(comm -3 "$work/written.txt" "$work/$side.set" | wc -l)
    if [ "$differ" -eq 0 ]; then
        printf '%-20s saved all %d files as written\n' "$(label "$side")" "$(wc -l <"$work/$side.set")"
    else
        printf '%-20s NO: %d paths missing or differing from what was written\n' "$(label "$side")" "$differ"
    fi
done
