#!/usr/bin/env bash
# Times the whole-disk tools against the peers a technician uses, on a failing disk: a loop device over a
# FUSE file (faulty_file_fs) of SIZE MiB (4096 by default) with 4 unreadable ranges.
#   image and copy of the device  against  ddrescue -d -b 512 -r0 (direct reads, no retry passes)
#   diagnose of the device        against  badblocks -sv (read-only)
#   wipe-disk --method random     against  shred -n1 -z0, on a file of SIZE/4 MiB
# Each runs RUNS times (3 by default), taking turns; prints the median times and the ratios, and checks
# that the image and ddrescue's copy hold the same bytes outside the unreadable ranges and that both list
# the same ranges. Needs root (FUSE mount, loop device).
#
#   disk_tools_bench.sh PROBE FAULTY_FILE_FS [RUNS] [SIZE_MIB]   (cmake --build BUILD --target disk_tools_bench)
set -euo pipefail

probe=${1:?usage: disk_tools_bench.sh PROBE FAULTY_FILE_FS [RUNS] [SIZE_MIB]}
faulty=${2:?usage: disk_tools_bench.sh PROBE FAULTY_FILE_FS [RUNS] [SIZE_MIB]}
runs=${3:-3}
size_mib=${4:-4096}
probe=$(readlink -f "$probe")
faulty=$(readlink -f "$faulty")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

bench_name=disk_tools_bench
source "$here/../fs/bench_lib.sh"
need_tools ddrescue badblocks shred losetup python3 bc
need_fuse "the failing disk is a FUSE file"
need_plain_build "$probe" "$faulty"
if [ "$(id -u)" -ne 0 ]; then
    echo "$bench_name: needs root (a FUSE mount and a loop device)" >&2
    exit 2
fi
bench_work
loop=""
cleanup_all() {
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
    bench_cleanup
}
trap cleanup_all EXIT

sectors=$((size_mib * 2048))
# Four ranges, in sectors: one page, one lone sector, a long run, and a run that is not page-aligned.
bad=("$((sectors / 10)):8" "$((sectors * 3 / 10 + 3)):1" "$((sectors * 11 / 20)):2048" "$((sectors * 4 / 5 + 5)):77")
serve=("$faulty" --size $((size_mib << 20)))
for b in "${bad[@]}"; do serve+=(--bad "$b"); done
"${serve[@]}" "$mnt" -o allow_other
loop=$(losetup -r -f --show "$mnt/disk.img")

seconds() { # COMMAND...: the wall time of one run
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
ratio() { echo "$1 / $2" | bc -l; }

ours_img="$work/ours.img" theirs_img="$work/theirs.img" map="$work/theirs.map"
copy_dest="$work/copy.img" wipe_file="$work/wipe.img"
our_image() { rm -f "$ours_img"; "$probe" image "$loop" --to "$ours_img" >"$work/ours.bad"; }
their_image() { rm -f "$theirs_img" "$map"; ddrescue -q -d -b 512 -r0 "$loop" "$theirs_img" "$map"; }
our_copy() { "$probe" copy "$loop" --to "$copy_dest" --yes; }
their_copy() { rm -f "$map.copy"; ddrescue -q -d -b 512 -r0 "$loop" "$copy_dest" "$map.copy"; }
our_diagnose() { "$probe" diagnose "$loop"; }
their_diagnose() { badblocks -sv "$loop"; }
our_wipe() { "$probe" wipe-disk "$wipe_file" --method random --yes; }
their_wipe() { shred -n1 "$wipe_file"; }

truncate -s $((size_mib << 20)) "$copy_dest"
truncate -s $((size_mib << 18)) "$wipe_file"
fallocate -l $((size_mib << 18)) "$wipe_file" 2>/dev/null || true

declare -A times
for ((r = 0; r < runs; r++)); do
    for step in our_image their_image our_copy their_copy our_diagnose their_diagnose our_wipe their_wipe; do
        times[$step]+="$(seconds "$step") "
    done
done
med() { printf '%s\n' ${times[$1]} | median; }

# The same bytes outside the unreadable ranges, and the same ranges (both exit non-zero: blocks could
# not be read).
our_image 2>/dev/null || true
their_image || true
check=$(python3 - "$ours_img" "$theirs_img" "$map" "$work/ours.bad" <<'EOF'
import sys
ours, theirs, mapfile, ourbad = sys.argv[1:5]
bad = []
for line in open(mapfile):
    f = line.split()
    if len(f) == 3 and not line.startswith('#') and f[2] == '-':
        first, size = int(f[0], 16) // 512, int(f[1], 16) // 512
        bad.append((first, first + size - 1))
mine = [tuple(int(x) for x in l.split()) for l in open(ourbad) if l.strip()]
same_list = mine == bad
skip = [(a * 512, (b + 1) * 512) for a, b in bad]
same_bytes = True
with open(ours, 'rb') as a, open(theirs, 'rb') as b:
    pos = 0
    while True:
        x, y = a.read(1 << 24), b.read(1 << 24)
        if not x and not y:
            break
        if x != y:
            xs, ys = bytearray(x), bytearray(y.ljust(len(x), b'\0'))
            for s, e in skip:
                lo, hi = max(s, pos), min(e, pos + len(x))
                if lo < hi:
                    xs[lo - pos:hi - pos] = bytes(hi - lo)
                    ys[lo - pos:hi - pos] = bytes(hi - lo)
            if xs != ys:
                same_bytes = False
        pos += len(x)
print(f"bad ranges: ours {mine}, ddrescue {bad}; same list: {same_list}; same bytes outside them: {same_bytes}")
EOF
)

printf 'failing disk: %d MiB, 4 unreadable ranges, loop device over a FUSE file\n' "$size_mib"
for pair in "image:our_image:their_image:ddrescue" "copy:our_copy:their_copy:ddrescue" \
    "diagnose:our_diagnose:their_diagnose:badblocks -sv" "wipe random ($((size_mib / 4)) MiB):our_wipe:their_wipe:shred -n1"; do
    IFS=: read -r name ours theirs peer <<<"$pair"
    o=$(med "$ours") t=$(med "$theirs")
    printf '%-28s salvor %7.2f s   %-12s %7.2f s   ratio %.2f\n' "$name" "$o" "$peer" "$t" "$(ratio "$o" "$t")"
done
echo "$check"
