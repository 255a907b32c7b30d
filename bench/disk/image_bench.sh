#!/usr/bin/env bash
# `salvor-probe image` against the tools a user picks instead, taking turns in one run:
#   a healthy 2 GiB file, cold cache      against  dd if=F of=OUT bs=4M iflag=direct
#   a failing disk: faulty_file_fs serving a 32 MiB NTFS image (mkntfs), with no bad sector and with 16,
#   read as the FUSE file                 against  ddrescue -q -d -b 512 -r0 (as disk_tools_bench.sh)
#   and copied onto a file of its size    against  the same ddrescue
# Each outputs to the same folder; the page cache is dropped before each run of the healthy file. Prints
# the medians of wall time, user and system CPU and minor faults, the load, and our wall time over the
# peer's. Checks that the outputs hold the same bytes, and on the failing disk that our bad list and
# ddrescue's map name the same sectors (the image holds the fill where ddrescue's holds zeros). A second
# probe (BEFORE, e.g. one built from main) runs in the same turns for a before/after figure. One more run
# of each under strace -f -c gives the system calls (all, and the reads of the disk that failed). With
# SALVOR_BENCH_LOAD=N, N busy loops run beside the measurements (a moderately loaded machine). Needs root.
#
#   image_bench.sh PROBE FAULTY_FILE_FS [RUNS] [BEFORE]    (cmake --build BUILD --target image_bench)
#
# The probe and the fixture come from a build without the address sanitizer (the script refuses one with
# it): under the sanitizer's allocator the fixture faults in a fresh buffer for every large request, which
# made 1 and 8 MiB reads three times slower per byte than 64 KiB ones and our figures up to 2.2x ddrescue's.
#
# Figures kept (8 shared cores; medians of the runs, 2x as many on the failing disk; wall time from the
# clock in ns). Before: a failed run set aside whole and read again, every library linked, buffers in
# small pages; after: what a failed read gave kept and a cluster after it set aside, libcrypto and
# libsystemd loaded on first use, buffers in large pages. 5 runs, one run of both in turns:
#   load 0.7 to 1.3                    peer      ours                              before
#   healthy 2 GiB, dd                  3.986 s   1.697 s (0.43x), 367 faults       2.304 s (0.58x), 1982
#   failing, no bad, ddrescue          0.083 s   0.072 s (0.87x), 364 faults       0.084 s (1.00x), 1982
#   failing, 16 bad, ddrescue          0.103 s   0.090 s (0.87x), 365 faults       0.130 s (1.26x), 1981
#   failing, 16 bad, copy / ddrescue   0.103 s   0.096 s (0.93x), 374 faults       0.186 s (1.80x), 6082
#     system calls, 16 bad: ddrescue 4,686 (21 failed reads), ours 1,130 (36), before 1,195 (35)
#   load 4.9 to 5.9 with SALVOR_BENCH_LOAD=6
#   healthy 2 GiB, dd                  3.874 s   1.690 s (0.44x)                   2.097 s (0.54x)
#   failing, no bad, ddrescue          0.124 s   0.108 s (0.87x)                   0.129 s (1.04x)
#   failing, 16 bad, ddrescue          0.150 s   0.148 s (0.99x)                   0.186 s (1.24x)
#   failing, 16 bad, copy / ddrescue   0.150 s   0.161 s (1.08x)                   0.266 s (1.78x)
# ddrescue's minor faults: 158. Every run: the same bad list and bytes as ddrescue, image and copy alike.
set -euo pipefail

probe=${1:?usage: image_bench.sh PROBE FAULTY_FILE_FS [RUNS] [BEFORE]}
faulty=${2:?usage: image_bench.sh PROBE FAULTY_FILE_FS [RUNS] [BEFORE]}
runs=${3:-5}
before=${4:-}
probe=$(readlink -f "$probe")
faulty=$(readlink -f "$faulty")
[ -n "$before" ] && before=$(readlink -f "$before")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

bench_name=image_bench
source "$here/../fs/bench_lib.sh"
need_tools ddrescue mkntfs python3 strace
need_time
need_fuse "the failing disk is a FUSE file"
need_plain_build "$probe" "$faulty" ${before:+"$before"}
if [ "$(id -u)" -ne 0 ]; then
    echo "$bench_name: needs root (page cache drops, a FUSE mount)" >&2
    exit 2
fi
# The outputs go next to the source, on a real disk (not a tmpfs that /tmp may be).
work=$(mktemp -d -p "${SALVOR_BENCH_DIR:-$here/../../build}" image_bench.XXXXXX)
mnt="$work/mnt"
mkdir -p "$mnt"
spinners=()
stop_load() {
    for p in "${spinners[@]}"; do kill "$p" 2>/dev/null || true; done
    bench_cleanup
}
trap stop_load EXIT
for ((i = 0; i < ${SALVOR_BENCH_LOAD:-0}; i++)); do
    (while :; do :; done) &
    spinners+=($!)
done

# Runs a command once with /usr/bin/time; appends "wall user sys minor-faults" to the file named.
# The wall time comes from the clock in nanoseconds: time's own is in steps of 10 ms.
measure() { # FILE COMMAND...
    local file=$1 t0 t1
    shift
    t0=$(date +%s%N)
    /usr/bin/time -o "$work/time.one" -f '%U %S %R' "$@" >/dev/null 2>"$work/err.one" || true
    t1=$(date +%s%N)
    echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", (b - a) / 1e9}') $(tail -1 "$work/time.one")" >>"$file"
}
row() { # LABEL FILE: the medians of each column
    printf '  %-22s wall %6.3f s  user %6.3f s  sys %6.3f s  minor faults %7d\n' "$1" \
        "$(awk '{print $1}' "$2" | median)" "$(awk '{print $2}' "$2" | median)" \
        "$(awk '{print $3}' "$2" | median)" "$(awk '{print $4}' "$2" | median)"
}
ratio() { # OURS PEER: wall over wall
    awk -v a="$(awk '{print $1}' "$1" | median)" -v b="$(awk '{print $1}' "$2" | median)" 'BEGIN {printf "%.2f", a / b}'
}
load() { cut -d' ' -f1-3 /proc/loadavg; }
# One more run under strace -f -c: "calls N, failed reads F" (F: the reads that gave an error).
syscalls() { # COMMAND...
    strace -f -c -o "$work/strace.one" "$@" >/dev/null 2>&1 || true
    awk '$NF == "total" {t = NF == 6 ? $(NF - 2) : $(NF - 1)} ($NF == "read" || $NF == "pread64") && NF == 6 {f += $(NF - 1)}
         END {printf "calls %d, failed reads %d", t, f}' "$work/strace.one"
}

# --- a healthy 2 GiB file ---
src="$work/healthy.img"
head -c 2G /dev/urandom >"$src"
: >"$work/h.ours" >"$work/h.dd" >"$work/h.before"
load_h=$(load)
for ((r = 0; r < runs; r++)); do
    rm -f "$work/h_dd.out" "$work/h_ours.out" "$work/h_before.out"
    cold
    measure "$work/h.dd" dd if="$src" of="$work/h_dd.out" bs=4M iflag=direct
    rm -f "$work/h_dd.out"
    cold
    measure "$work/h.ours" "$probe" image "$src" --to "$work/h_ours.out"
    if [ -n "$before" ]; then
        cold
        measure "$work/h.before" "$before" image "$src" --to "$work/h_before.out"
    fi
done
cmp -s "$src" "$work/h_ours.out" && same_h=yes || same_h=NO
load_h="$load_h -> $(load)"
rm -f "$work/h_ours.out" "$work/h_before.out" "$src"

# --- the failing disk ---
ntfs="$work/ntfs32.img"
truncate -s 32M "$ntfs"
"$(tool mkntfs)" -F -Q -q "$ntfs" 2>/dev/null
sectors=65536
# 16 unreadable sectors: a page's worth, a lone sector, a run that is not page-aligned, a good sector
# between two bad ones, and the last two sectors.
bad16=("$((sectors / 10)):8" "$((sectors * 3 / 10 + 3)):1" "$((sectors * 11 / 20 + 5)):3" \
    "$((sectors * 4 / 5)):1" "$((sectors * 4 / 5 + 2)):1" "$((sectors - 2)):2")

# Checks our image and bad list against ddrescue's output and map.
check() { # OURS_IMG OURS_BAD THEIRS_IMG MAP
    python3 - "$@" <<'EOF'
import sys
ours, ourbad, theirs, mapfile = sys.argv[1:5]
bad = []
for line in open(mapfile):
    f = line.split()
    if len(f) == 3 and not line.startswith('#') and f[2] == '-':
        first, size = int(f[0], 16) // 512, int(f[1], 16) // 512
        bad.append((first, first + size - 1))
mine = [tuple(int(x) for x in l.split()) for l in open(ourbad) if l.strip()]
a, b = bytearray(open(ours, 'rb').read()), bytearray(open(theirs, 'rb').read())
fill = (b'UNREADABLE BLOCK' * 32)
filled = all(a[s * 512:(e + 1) * 512] == fill * (e - s + 1) for s, e in bad)
for s, e in bad:
    a[s * 512:(e + 1) * 512] = bytes((e - s + 1) * 512)
    b[s * 512:(e + 1) * 512] = bytes((e - s + 1) * 512)
print(f"bad list same: {'yes' if mine == bad else 'NO'} ({len(bad)} ranges), "
      f"bytes same outside them: {'yes' if a == b else 'NO'}, fill in them: {'yes' if filled else 'NO'}")
EOF
}

fuse_case() { # LABEL BAD...
    local label=$1
    shift
    local serve=("$faulty" --size $((32 << 20)) --source "$ntfs")
    for b in "$@"; do serve+=(--bad "$b"); done
    "${serve[@]}" "$mnt" -o allow_other
    local disk="$mnt/disk.img" f="$work/f"
    : >"$f.ours" >"$f.ddr" >"$f.before" >"$f.copy" >"$f.copybefore"
    local l0
    l0=$(load)
    for ((r = 0; r < runs * 2; r++)); do
        rm -f "$f"_*.out "$f.map"
        measure "$f.ddr" ddrescue -q -d -b 512 -r0 "$disk" "$f"_ddr.out "$f.map"
        rm -f "$f"_ours.out
        measure "$f.ours" "$probe" image "$disk" --to "$f"_ours.out
        if [ -n "$before" ]; then
            rm -f "$f"_before.out
            measure "$f.before" "$before" image "$disk" --to "$f"_before.out
        fi
        rm -f "$f"_copy.out
        truncate -s $((32 << 20)) "$f"_copy.out
        measure "$f.copy" "$probe" copy "$disk" --to "$f"_copy.out --yes
        if [ -n "$before" ]; then
            rm -f "$f"_copybefore.out
            truncate -s $((32 << 20)) "$f"_copybefore.out
            measure "$f.copybefore" "$before" copy "$disk" --to "$f"_copybefore.out --yes
        fi
    done
    local l1 sc_ddr sc_ours sc_before=""
    l1=$(load)
    rm -f "$f"_ddr.out "$f.map"
    sc_ddr=$(syscalls ddrescue -q -d -b 512 -r0 "$disk" "$f"_ddr.out "$f.map")
    rm -f "$f"_ours.out
    sc_ours=$(syscalls "$probe" image "$disk" --to "$f"_ours.out)
    if [ -n "$before" ]; then
        rm -f "$f"_before.out
        sc_before=$(syscalls "$before" image "$disk" --to "$f"_before.out)
        rm -f "$f"_before.out
        "$before" image "$disk" --to "$f"_before.out >"$f.badbefore" 2>/dev/null || true
    fi
    rm -f "$f"_ours.out
    "$probe" image "$disk" --to "$f"_ours.out >"$f.bad" 2>/dev/null || true
    echo "failing disk, $label (32 MiB NTFS image through faulty_file_fs), load $l0 -> $l1"
    row "ddrescue -d -b512 -r0" "$f.ddr"
    row "salvor-probe image" "$f.ours"
    [ -n "$before" ] && row "salvor-probe (before)" "$f.before"
    row "salvor-probe copy" "$f.copy"
    [ -n "$before" ] && row "copy (before)" "$f.copybefore"
    echo "  ratio ours/ddrescue $(ratio "$f.ours" "$f.ddr")$([ -n "$before" ] && echo ", before/ddrescue $(ratio "$f.before" "$f.ddr")"), copy/ddrescue $(ratio "$f.copy" "$f.ddr")$([ -n "$before" ] && echo ", copy before/ddrescue $(ratio "$f.copybefore" "$f.ddr")")"
    echo "  system calls: ddrescue $sc_ddr; ours $sc_ours$([ -n "$before" ] && echo "; before $sc_before")"
    echo "  $(check "$f"_ours.out "$f.bad" "$f"_ddr.out "$f.map")"
    cmp -s "$f"_copy.out "$f"_ours.out && same_c=yes || same_c=NO
    echo "  copy the same as the image: $same_c"
    if [ -n "$before" ]; then
        cmp -s "$f"_ours.out "$f"_before.out && cmp -s "$f.bad" "$f.badbefore" && same_b=yes || same_b=NO
        echo "  image and bad list the same as before's: $same_b"
    fi
    umount "$mnt" 2>/dev/null || fusermount -u "$mnt"
}

echo "healthy 2 GiB file, cold cache, $runs runs each, load $load_h"
row "dd bs=4M iflag=direct" "$work/h.dd"
row "salvor-probe image" "$work/h.ours"
[ -n "$before" ] && row "salvor-probe (before)" "$work/h.before"
echo "  ratio ours/dd $(ratio "$work/h.ours" "$work/h.dd")$([ -n "$before" ] && echo ", before/dd $(ratio "$work/h.before" "$work/h.dd")"); image same as the file: $same_h"
fuse_case "no bad sector"
fuse_case "16 bad sectors" "${bad16[@]}"
