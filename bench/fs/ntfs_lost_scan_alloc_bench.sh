#!/usr/bin/env bash
# The lost-file scan's memory traffic: `salvor-probe scan IMG --scenario lost` on the fully written 2 GiB
# NTFS image of ntfs_lost_scan_rate_bench.sh (50,000 small files, big files of noise until the volume is
# full, boot sector and its backup zeroed), against `dd if=IMG of=/dev/null bs=4M iflag=direct`. Per
# program it prints the medians of wall time, user and system CPU and minor page faults (/usr/bin/time,
# cold cache, taking turns), the mprotect calls per GiB scanned and the system calls in all
# (`strace -f -c`, one run each), the share of CPU samples spent in the allocator (`perf record`, one run
# each, when perf is installed), and the machine's load beside them.
#
#   ntfs_lost_scan_alloc_bench.sh PROBE [BEFORE_PROBE] [RUNS]      (default 5 runs each)
#   cmake --build BUILD --target ntfs_lost_scan_alloc_bench
#
# BEFORE_PROBE, another salvor-probe (the build before a change), runs in turn with PROBE and gets its own
# column; the listings of both, each file's MD5 among them (`scan --md5`), must be byte-identical, and
# the script says whether they are (exit 1 when not). With SALVOR_BENCH_SAVE=1 both also save everything
# they found (`save IMG --to DIR --scenario lost`) and the saved trees are compared file by file.
#
# The image is made in a private temporary folder and removed at the end, unless SALVOR_BENCH_KEEP names
# a folder: there it is kept and used again (another benchmark may be making it: a .tmp file beside it
# means wait).
#
# Figures kept (8 cores shared with other developers' builds, load 10 to 15, cold cache, medians of 7 runs
# taking turns; "before" is the scan that made one heap allocation per index block, entry, raw index
# block, compact record and index body):
#           wall_s user_s sys_s min_faults mprotect mprot/GiB alloc%
#   dd        2.28   0.02  0.25       1125        3       1.5   0.6%
#   probe     8.07   2.52  6.30      19005      439     219.5   0.9%
#   before    6.55   2.59  4.17      18110     7690    3845.0   6.8%
# With every thread allocating from the main heap (InitProcessHeap), in one run of 5 at load 13:
#   probe     4.63   1.94  2.47      14988       47      23.5   1.4%
#   before    3.90   1.93  1.83      18979      439     219.5   1.6%   (the line "probe" above)
# Wall and system time vary by a second and more from run to run at that load (an earlier run of 5:
# probe 6.05 s / sys 3.53, before 6.08 s / sys 3.51); the mprotect and fault counts do not. Of the 439
# mprotect calls, about 45 are the loader's and the threads' stacks and about 240 the heap growing under
# the records the end keeps whole (folders: their attributes are allocated one by one by the record
# parser).
set -euo pipefail

probe=${1:?usage: ntfs_lost_scan_alloc_bench.sh PROBE [BEFORE_PROBE] [RUNS]}
before=${2:-}
runs=${3:-5}
probe=$(readlink -f "$probe")
[ -n "$before" ] && before=$(readlink -f "$before")

bench_name=ntfs_lost_scan_alloc_bench
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
need_tools mkntfs ntfs-3g strace md5sum
need_time
need_fuse "the image is filled through an ntfs-3g mount"
if [ "$(id -u)" -ne 0 ]; then
    echo "$bench_name: dropping the page cache needs root" >&2
    exit 2
fi
bench_work
store=${SALVOR_BENCH_KEEP:-$work}
mkdir -p "$store"

files=50000
size_mib=2048
img="$store/lost_full_$files.img"
while [ ! -f "$img" ] && [ -f "$img.tmp" ]; do
    echo "$bench_name: $img is being made; waiting" >&2
    sleep 30
done
if [ ! -f "$img" ]; then
    # The rate benchmark makes the same image; only the making is wanted of it.
    SALVOR_BENCH_KEEP=$store "$(dirname "${BASH_SOURCE[0]}")/ntfs_lost_scan_rate_bench.sh" /bin/true 1 >/dev/null
fi
gib=$(awk -v b="$(stat -c %s "$img")" 'BEGIN {print b / 1073741824}')

load() { cut -d' ' -f1 /proc/loadavg; }

# The programs, by label: the command after the label.
labels=(dd)
cmd_dd=(dd if="$img" of=/dev/null bs=4M iflag=direct status=none)
labels+=(probe)
cmd_probe=("$probe" -nologfile scan "$img" --scenario lost)
if [ -n "$before" ]; then
    labels+=(before)
    cmd_before=("$before" -nologfile scan "$img" --scenario lost)
fi
command_of() { local -n c="cmd_$1"; printf '%s\n' "${c[@]}"; }
run() { # LABEL WRAPPER...: the program's command after the wrapper, its listing to $work/LABEL.out
    local label=$1
    shift
    local cmd
    mapfile -t cmd < <(command_of "$label")
    "$@" "${cmd[@]}" >"$work/$label.out" 2>/dev/null
}

# Timed runs, cold, taking turns: wall, user, system, minor faults, load.
for l in "${labels[@]}"; do : >"$work/$l.times"; done
for ((r = 0; r < runs; r++)); do
    for l in "${labels[@]}"; do
        cold
        a=$(load)
        run "$l" /usr/bin/time -f '%e %U %S %R' -o "$work/time.txt"
        echo "$(cat "$work/time.txt") $a" >>"$work/$l.times"
    done
done
# System calls, one run each (strace slows a program down: not timed).
for l in "${labels[@]}"; do
    cold
    run "$l" strace -f -c -o "$work/$l.strace"
done
calls() { # LABEL SYSCALL: its count in the strace summary (0 when absent)
    awk -v s="$2" '$NF == s {print ($4 ~ /^[0-9]+$/) ? $4 : $3; f = 1} END {if (!f) print 0}' "$work/$1.strace"
}
total_calls() { awk '$NF == "total" {print ($4 ~ /^[0-9]+$/) ? $4 : $3}' "$work/$1.strace"; }
# The allocator's share of the CPU samples (self time of malloc, free, operator new/delete and glibc's
# heap internals), and the kernel's page-fault handling, one sampled run each.
perf_ok=0
if [ -n "$(tool perf)" ] && perf record -q -o /dev/null true >/dev/null 2>&1; then perf_ok=1; fi
shares() { # LABEL: "ALLOC% FAULT%"
    if [ "$perf_ok" -ne 1 ]; then echo "- -"; return; fi
    cold
    run "$1" perf record -q -F 1999 -o "$work/$1.perf"
    perf report -i "$work/$1.perf" --no-children --sort symbol -F overhead,sym --stdio 2>/dev/null |
        awk '/^ *[0-9.]+%/ {
                 p = $1; sub(/%/, "", p); s = $0
                 if (s ~ /(malloc|free|_int_|calloc|realloc|operator new|operator delete|_Znwm|_ZdlPv|tcache|unlink_chunk|sysmalloc|systrim|heap_trim|grow_heap|arena_get)/) a += p
                 if (s ~ /(\[k\] .*(fault|clear_page|do_anonymous|alloc_pages|zap_|mprotect|lru_|rmqueue|memcg|folio))/) k += p
             } END {printf "%.1f%% %.1f%%\n", a, k}'
}

col() { awk -v c="$1" '{print $c}' "$work/$2.times" | median; }
printf 'image: %d MiB NTFS, %d files, fully written, boot sectors zeroed (%.2f GiB)\n' \
    "$size_mib" "$files" "$gib"
printf '%d cold runs each, taking turns, medians; system calls and samples from one more run each\n\n' "$runs"
printf '%-7s %8s %8s %8s %10s %10s %9s %10s %7s %7s %6s\n' "" wall_s user_s sys_s min_faults \
    mprotect mprot/GiB syscalls alloc% fault% load
for l in "${labels[@]}"; do
    mp=$(calls "$l" mprotect)
    read -r ash ksh < <(shares "$l")
    printf '%-7s %8.2f %8.2f %8.2f %10d %10d %9.1f %10d %7s %7s %6.2f\n' "$l" "$(col 1 "$l")" "$(col 2 "$l")" \
        "$(col 3 "$l")" "$(col 4 "$l")" "$mp" "$(awk -v m="$mp" -v g="$gib" 'BEGIN {print m / g}')" \
        "$(total_calls "$l")" "$ash" "$ksh" "$(col 5 "$l")"
done
printf '\nfraction of dd rate: probe %.3f' "$(awk -v d="$(col 1 dd)" -v p="$(col 1 probe)" 'BEGIN {print d / p}')"
[ -n "$before" ] && printf ', before %.3f' "$(awk -v d="$(col 1 dd)" -v p="$(col 1 before)" 'BEGIN {print d / p}')"
printf '\nitems listed: %d\n' "$(wc -l <"$work/probe.out")"

[ -n "$before" ] || exit 0
same=1
for l in probe before; do
    "$(command_of "$l" | head -1)" -nologfile scan "$img" --scenario lost --md5 >"$work/$l.md5" 2>/dev/null
done
if cmp -s "$work/probe.out" "$work/before.out" && cmp -s "$work/probe.md5" "$work/before.md5"; then
    echo "listing and MD5s: byte-identical ($(wc -l <"$work/probe.md5") lines)"
else
    echo "listing or MD5s DIFFER"
    same=0
fi
if [ -n "${SALVOR_BENCH_SAVE:-}" ]; then
    for l in probe before; do
        mkdir "$work/saved_$l"
        "$(command_of "$l" | head -1)" -nologfile save "$img" --to "$work/saved_$l" --scenario lost \
            >/dev/null 2>&1 || true
        (cd "$work/saved_$l" && find . -type f -print0 | sort -z | xargs -0 -r md5sum) >"$work/saved_$l.md5"
        rm -rf "$work/saved_$l"
    done
    if cmp -s "$work/saved_probe.md5" "$work/saved_before.md5"; then
        echo "saved files: identical ($(wc -l <"$work/saved_probe.md5") files)"
    else
        echo "saved files DIFFER"
        same=0
    fi
fi
[ "$same" -eq 1 ]
