#!/usr/bin/env bash
# Saves the deleted files of an NTFS image (5,000 by default) twice: with salvor-probe (`save IMG --to
# DIR --scenario deleted`) and with The Sleuth Kit's tsk_recover (`tsk_recover IMG DIR`, which saves
# the deleted files by default). Each runs RUNS times (3 by default), taking turns, into a fresh empty
# folder; the median times, their ratio and whether both saved the same contents are printed.
#
#   ntfs_save_bench.sh PROBE [FILES] [RUNS]      (cmake --build BUILD --target ntfs_save_bench)
#
# The image is filled through the ntfs-3g FUSE driver (10 folders, files of 0 to 12 KiB, one in fifty of
# 64 to 320 KiB) and the files are then deleted through the same mount; the folders stay. Both tools
# read the image from the page cache and write to the same temporary folder. Everything is made in a
# private temporary folder and removed at the end.
#
# The probe's time includes the deleted-file scan (which, like tsk_recover, reads the $MFT's blocks
# only); the scan's own time is printed beside it.
set -euo pipefail

probe=${1:?usage: ntfs_save_bench.sh PROBE [FILES] [RUNS]}
files=${2:-5000}
runs=${3:-3}
probe=$(readlink -f "$probe")

bench_name=ntfs_save_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
need_tools mkntfs ntfs-3g tsk_recover md5sum
need_fuse "the files are written and deleted through an ntfs-3g mount"
bench_work

img="$work/bench.img"
truncate -s 1G "$img"
"$(tool mkntfs)" -F -Q -q -c 4096 -L bench "$img" 2>/dev/null

bench_content_setup

timeout 60 "$(tool ntfs-3g)" "$img" "$mnt"
for ((d = 0; d < 10; d++)); do mkdir "$mnt/folder_$d"; done
for ((n = 0; n < files; n++)); do content "$n" >"$mnt/folder_$((n % 10))/file_$n.bin"; done
# What was written, as name and MD5: the oracle for both tools.
(cd "$mnt" && find . -type f -print0 | xargs -0 md5sum) | awk '{n = $0; sub(/.*\//, "", n); print n "\t" $1}' |
    sort >"$work/written.txt"
sync
umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
timeout 60 "$(tool ntfs-3g)" "$img" "$mnt"
for ((d = 0; d < 10; d++)); do rm -f "$mnt/folder_$d"/*; done
sync
umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
cat "$img" >/dev/null  # into the page cache


# NAME TAB MD5 of every file saved below a folder, sorted.
saved_set() { # DIR
    (cd "$1" && find . -type f -print0 | xargs -0 -r md5sum) | awk '{n = $0; sub(/.*\//, "", n); print n "\t" $1}' | sort
}

tsk=$(tool tsk_recover)
: >"$work/probe.times"
: >"$work/tsk.times"
: >"$work/scan.times"
for ((r = 0; r < runs; r++)); do
    rm -rf "$work/probe.out" "$work/tsk.out"
    mkdir "$work/probe.out" "$work/tsk.out"
    t0=$(now)
    "$probe" save "$img" --to "$work/probe.out" --scenario deleted 2>"$work/probe.err" >/dev/null || true
    t1=$(now)
    "$tsk" "$img" "$work/tsk.out" >"$work/tsk.log" 2>&1 || true
    t2=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}' >>"$work/probe.times"
    awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}' >>"$work/tsk.times"
    # The scan alone (it reads every block of the volume), to tell its share of the save's time.
    "$probe" scan "$img" --scenario deleted >/dev/null 2>&1 || true
    t3=$(now)
    awk -v a="$t2" -v b="$t3" 'BEGIN {print b - a}' >>"$work/scan.times"
done

saved_set "$work/probe.out" | grep -P '^file_[0-9]+\.bin\t' >"$work/probe.set" || true
saved_set "$work/tsk.out" | grep -P '^file_[0-9]+\.bin\t' >"$work/tsk.set" || true
check() { # SET: how it compares with what was written
    local missing wrong
    missing=$(comm -23 <(cut -f1 "$work/written.txt") <(cut -f1 "$1") | wc -l)
    wrong=$(comm -13 "$work/written.txt" "$1" | wc -l)
    if [ "$missing" -eq 0 ] && [ "$wrong" -eq 0 ]; then echo "all $(wc -l <"$1") as written"; else echo "$missing missing, $wrong differ from what was written"; fi
}

probe_s=$(median <"$work/probe.times")
tsk_s=$(median <"$work/tsk.times")
printf 'image: %d files written and deleted through an ntfs-3g FUSE mount; %d run(s) each\n' "$files" "$runs"
printf 'salvor-probe saved: %s  (%s)\n' "$(check "$work/probe.set")" "$(tail -n 1 "$work/probe.err")"
printf 'tsk_recover saved:  %s\n' "$(check "$work/tsk.set")"
# tsk_recover leaves out deleted files whose names it finds nowhere; the files that both saved must match.
both=$(join -t $'\t' "$work/probe.set" "$work/tsk.set" | wc -l)
differ=$(join -t $'\t' "$work/probe.set" "$work/tsk.set" | awk -F'\t' '$2 != $3' | wc -l)
if [ "$differ" -eq 0 ]; then agree="yes"; else agree="NO ($differ differ)"; fi
printf 'files saved by both: %d; their MD5s agree: %s\n' "$both" "$agree"
printf 'salvor-probe save --scenario deleted: %8.2f s (median)\n' "$probe_s"
printf '  of which the scan (scan --scenario deleted alone): %.2f s\n' "$(median <"$work/scan.times")"
printf 'tsk_recover:                          %8.2f s (median)\n' "$tsk_s"
printf 'ratio probe / tsk_recover:            %8.2f\n' "$(awk -v a="$probe_s" -v b="$tsk_s" 'BEGIN {print a / b}')"
