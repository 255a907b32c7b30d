#!/usr/bin/env bash
# Lists an NTFS image of 20,000 files with salvor-probe (`ls IMG`) against `fls -r -p IMG` (wall and CPU
# time, peak memory), then hashes every file with salvor-probe (`ls IMG --md5`, one process) and with two peers that are one process each as well: The Sleuth Kit's `tsk_recover -a IMG
# DIR` (every allocated file written out) followed by one md5sum run over what it wrote, and a read-only
# mount of the ntfs-3g FUSE driver (`ntfs-3g -o ro`) with the same md5sum run over the mounted files.
# Each runs RUNS times (3 by default), taking turns; prints the median times, the ratios and whether
# all three agree on the MD5 of every file, and the listing's cost side by side with fls (list_bench_faults:
# CPU, minor page faults, bytes an item, the load).
#
#   ntfs_list_bench.sh PROBE [FILES] [RUNS]      (cmake --build BUILD --target ntfs_list_bench)
#
# The image is filled through the ntfs-3g FUSE driver (20 folders, files of 0 to 12 KiB, one in fifty
# of 64 to 320 KiB). Where no FUSE mount is possible the files go in one ntfscp run each, which takes
# much longer and is said so, and the mount peer is left out. Everything is made in a private temporary
# folder and removed at the end. With LIST_ONLY=1 only the listings run.
set -euo pipefail

probe=${1:?usage: ntfs_list_bench.sh PROBE [FILES] [RUNS]}
files=${2:-20000}
runs=${3:-3}
probe=$(readlink -f "$probe")

bench_name=ntfs_list_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/list_bench_lib.sh"
need_tools mkntfs ntfscp fls tsk_recover md5sum
bench_work

img="$work/bench.img"
truncate -s 1G "$img"
"$(tool mkntfs)" -F -Q -q -c 4096 -L bench "$img" 2>/dev/null

bench_content_setup

how="ntfs-3g FUSE mount"
if [ -e /dev/fuse ] && [ -n "$(tool ntfs-3g)" ] && timeout 60 "$(tool ntfs-3g)" "$img" "$mnt" 2>/dev/null; then
    for ((d = 0; d < 20; d++)); do mkdir "$mnt/folder_$d"; done
    for ((n = 0; n < files; n++)); do
        content "$n" >"$mnt/folder_$((n % 20))/file_$n.bin"
    done
    sync
    umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
else
    # No FUSE here: every file goes in its own ntfscp run, in the root folder.
    how="ntfscp, one run per file (no FUSE mount possible)"
    for ((n = 0; n < files; n++)); do
        content "$n" >"$work/one.bin"
        "$(tool ntfscp)" -q "$img" "$work/one.bin" "file_$n.bin"
    done
fi

LIST_ONLY=1 list_bench_run "NTFS, written by $how"
empty="$work/empty.img"
truncate -s 1G "$empty"
"$(tool mkntfs)" -F -Q -q -c 4096 -L bench "$empty" 2>/dev/null
list_bench_faults "NTFS, written by $how" "$empty"
[ -n "${LIST_ONLY:-}" ] && exit 0

# PATH TAB MD5 of the files below a folder, from one md5sum run (xargs hands it all the names it can).
hash_tree() { # DIR
    (cd "$1" && find . -type f -print0 | xargs -0 -r md5sum) | awk '{h = $1; p = $0; sub(/^[0-9a-f]+  \.\//, "", p); print p "\t" h}'
}
mount_ro() { timeout 60 "$(tool ntfs-3g)" -o ro "$img" "$mnt" 2>/dev/null; }
can_mount=no
if [ "$how" = "ntfs-3g FUSE mount" ] && mount_ro; then
    can_mount=yes
    umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
fi

tsk=$(tool tsk_recover)
: >"$work/probe.times"
: >"$work/tsk.times"
: >"$work/mount.times"
for ((r = 0; r < runs; r++)); do
    t0=$(now)
    "$probe" ls "$img" --md5 >"$work/probe.txt"
    t1=$(now)
    rm -rf "$work/tsk.out"
    mkdir "$work/tsk.out"
    "$tsk" -a "$img" "$work/tsk.out" >/dev/null 2>&1
    hash_tree "$work/tsk.out" >"$work/tsk.txt"
    t2=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}' >>"$work/probe.times"
    awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}' >>"$work/tsk.times"
    if [ "$can_mount" = yes ]; then
        t3=$(now)
        mount_ro
        hash_tree "$mnt" >"$work/mount.txt"
        umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
        t4=$(now)
        awk -v a="$t3" -v b="$t4" 'BEGIN {print b - a}' >>"$work/mount.times"
    fi
done

# The written files (folder_D/file_N.bin, or file_N.bin in the root) as PATH TAB MD5 from each side.
written() { grep -P '^(folder_[0-9]+/)?file_[0-9]+\.bin\t[0-9a-f]{32}$' | sort; }
awk -F'\t' '{p = $1; sub(/^\//, "", p); print p "\t" $NF}' "$work/probe.txt" | written >"$work/a.txt"
written <"$work/tsk.txt" >"$work/b.txt"
agree() { # SET: against the probe's
    local n differ
    n=$(wc -l <"$1")
    differ=$(comm -3 "$work/a.txt" "$1" | wc -l)
    if [ "$differ" -eq 0 ]; then echo "all $n agree"; else echo "NO ($differ rows differ of $n)"; fi
}

probe_s=$(median <"$work/probe.times")
tsk_s=$(median <"$work/tsk.times")
printf 'image: %d files written by %s; %d run(s) each, medians\n' "$files" "$how" "$runs"
printf 'files hashed by the probe: %d\n' "$(wc -l <"$work/a.txt")"
printf 'tsk_recover -a + md5sum: MD5s against the probe: %s\n' "$(agree "$work/b.txt")"
if [ "$can_mount" = yes ]; then
    written <"$work/mount.txt" >"$work/c.txt"
    printf 'ntfs-3g -o ro + md5sum:  MD5s against the probe: %s\n' "$(agree "$work/c.txt")"
fi
printf 'salvor-probe ls --md5:          %8.2f s\n' "$probe_s"
printf 'tsk_recover -a + md5sum:        %8.2f s   ratio peer / probe %5.2f\n' "$tsk_s" \
    "$(awk -v a="$probe_s" -v b="$tsk_s" 'BEGIN {print b / a}')"
if [ "$can_mount" = yes ]; then
    mount_s=$(median <"$work/mount.times")
    printf 'ntfs-3g -o ro mount + md5sum:   %8.2f s   ratio peer / probe %5.2f\n' "$mount_s" \
        "$(awk -v a="$probe_s" -v b="$mount_s" 'BEGIN {print b / a}')"
else
    printf 'ntfs-3g -o ro mount + md5sum:   not run (no FUSE mount possible here)\n'
fi
