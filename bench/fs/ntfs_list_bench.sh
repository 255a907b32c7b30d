#!/usr/bin/env bash
# Lists and hashes every file of an NTFS image of 20,000 files twice: with salvor-probe (`ls IMG --md5`,
# one process) and with The Sleuth Kit (`fls -r -p` for the listing, then one `icat` per file piped into
# md5sum, which is how its tools give a file's content). Prints both times, their ratio, and whether
# the two agree on every file's MD5.
#
#   ntfs_list_bench.sh PROBE [FILES]      (cmake --build BUILD --target ntfs_list_bench)
#
# The image is filled through the ntfs-3g FUSE driver (20 folders, files of 0 to 12 KiB, one in fifty
# of 64 to 320 KiB). Where no FUSE mount is possible the files go in one ntfscp run each, which takes
# much longer and is said so. Everything is made in a private temporary folder and removed at the end.
set -euo pipefail

probe=${1:?usage: ntfs_list_bench.sh PROBE [FILES]}
files=${2:-20000}
every=${3:-20}
probe=$(readlink -f "$probe")

tool() { if command -v "$1" >/dev/null 2>&1; then command -v "$1"; elif [ -x "/usr/sbin/$1" ]; then echo "/usr/sbin/$1"; elif [ -x "/sbin/$1" ]; then echo "/sbin/$1"; fi; }
for t in mkntfs ntfscp fls icat md5sum; do
    if [ -z "$(tool "$t")" ]; then
        echo "ntfs_list_bench: $t is not installed (scripts/install-deps.sh)" >&2
        exit 2
    fi
done

work=$(mktemp -d)
mnt="$work/mnt"
cleanup() {
    if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" 2>/dev/null || fusermount -u "$mnt" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

img="$work/bench.img"
truncate -s 1G "$img"
"$(tool mkntfs)" -F -Q -q -c 4096 -L bench "$img" 2>/dev/null

# File n's bytes: a size from n, text that differs per file. Builtins only: a fork per file would make
# the image take many minutes.
noise=$(head -c 300000 /dev/urandom | base64 -w 0)
content() { # N: to standard output
    local n=$1 size
    if ((n % 50 == 0)); then size=$((65536 + (n * 7919) % 262144)); else size=$(((n * 2654435761) % 12289)); fi
    printf '%s' "${noise:$((n % 997)):$size}"
    printf 'file %d\n' "$n"
}

how="ntfs-3g FUSE mount"
mkdir -p "$mnt"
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

now() { date +%s.%N; }

# salvor-probe: listing and content in one run.
t0=$(now)
"$probe" ls "$img" --md5 >"$work/probe.txt"
t1=$(now)

# The Sleuth Kit: the listing, then the content of each allocated file (its $DATA) by MFT number.
t2=$(now)
"$(tool fls)" -r -p "$img" >"$work/fls.txt"
t3=$(now)
grep -P '^r/r [0-9]+-128-[0-9]+:\t' "$work/fls.txt" | grep -v -P '\t\$' | grep -v -P '\t.*:' >"$work/files.txt" || true
total=$(wc -l <"$work/files.txt")
icat=$(tool icat)
: >"$work/tsk.txt"
k=0
t4=$(now)
while IFS=$'\t' read -r head path; do
    k=$((k + 1))
    (((k - 1) % every == 0)) || continue
    ref=${head#r/r }
    ref=${ref%:}
    printf '%s\t%s\n' "$path" "$("$icat" "$img" "$ref" | md5sum | cut -d' ' -f1)" >>"$work/tsk.txt"
done <"$work/files.txt"
t5=$(now)

# Agreement: the MD5 of each path icat read against the probe's row (path first, MD5 last).
awk -F'\t' 'length($NF) == 32 && $NF ~ /^[0-9a-f]+$/ {p=$1; sub(/^\//, "", p); print p "\t" $NF}' "$work/probe.txt" | sort >"$work/a.txt"
sort "$work/tsk.txt" >"$work/b.txt"
read_by_icat=$(wc -l <"$work/b.txt")
hashed=$(wc -l <"$work/a.txt")
missing=$(comm -13 "$work/a.txt" "$work/b.txt" | wc -l)
if [ "$missing" -eq 0 ]; then agree="yes"; else agree="NO ($missing of icat's rows differ)"; fi

probe_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
fls_s=$(awk -v a="$t2" -v b="$t3" 'BEGIN {print b - a}')
icat_s=$(awk -v a="$t4" -v b="$t5" -v n="$read_by_icat" -v t="$total" 'BEGIN {print (b - a) * t / n}')
tsk_s=$(awk -v a="$fls_s" -v b="$icat_s" 'BEGIN {print a + b}')
printf 'image: %d files written by %s\n' "$files" "$how"
printf 'files: %d listed by fls, %d hashed by the probe, %d read by icat (every %dth); MD5s agree: %s\n' \
    "$total" "$hashed" "$read_by_icat" "$every" "$agree"
printf 'salvor-probe ls --md5:         %9.2f s\n' "$probe_s"
printf 'fls -r -p:                     %9.2f s\n' "$fls_s"
printf 'icat per file (all %6d):     %9.2f s%s\n' "$total" "$icat_s" "$([ "$every" -gt 1 ] && echo ' (scaled from the files read)')"
printf 'ratio (fls + icat) / probe:    %9.1f\n' "$(awk -v a="$probe_s" -v b="$tsk_s" 'BEGIN {print b / a}')"
