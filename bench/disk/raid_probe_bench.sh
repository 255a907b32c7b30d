#!/usr/bin/env bash
# Times the RAID parameter probe on a 4-member RAID 5 set (64 KiB stripes, left-symmetric layout, data
# from block 2048 on) split from a 48 MiB EXT4 image filled with text and noise files, against cat reading the same
# members once (the least any probe must do); also times `raid ... -- ls --md5` on the set against
# `ls --md5` on the image it was split from. Each runs RUNS times (3 by default), taking turns; prints the
# median times, the ratios, and whether the probe ranked the true layout first.
#
#   raid_probe_bench.sh PROBE [RUNS]      (cmake --build BUILD --target raid_probe_bench)
set -euo pipefail

probe=${1:?usage: raid_probe_bench.sh PROBE [RUNS]}
runs=${2:-3}
probe=$(readlink -f "$probe")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

bench_name=raid_probe_bench
source "$here/../fs/bench_lib.sh"
need_tools mke2fs python3
bench_work

mkdir -p "$work/tree"
bench_content_setup
for i in $(seq 1 600); do
    mkdir -p "$work/tree/d$((i % 12))"
    content "$i" >"$work/tree/d$((i % 12))/f$i.txt"
    ((i % 3 == 0)) && head -c $((40000 + i * 97)) /dev/urandom >"$work/tree/d$((i % 12))/r$i.bin"
done
img="$work/src.img"
truncate -s 48M "$img"
"$(tool mke2fs)" -q -t ext4 -b 4096 -d "$work/tree" "$img"
python3 "$here/../../tests/fixtures/raid_split.py" "$img" "$work/set" 5 4 128 backwarddyn 2048 0,1,2,3
members=("$work"/set.m0.img "$work"/set.m1.img "$work"/set.m2.img "$work"/set.m3.img)

seconds() { # COMMAND...: the wall time of one run
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

probe_args=(raid-probe --level 5 --first "0 63 2048" --stripes "16 32 64 128 256 512 1024" --top 1)
raid_args=(raid --level 5 --stripe 65536 --parity backwarddyn --first 2048 "${members[@]}" --)
ours=() cats=() rls=() ils=()
for ((r = 0; r < runs; r++)); do
    ours+=("$(seconds "$probe" "${probe_args[@]}" "${members[@]}")")
    cats+=("$(seconds cat "${members[@]}")")
    rls+=("$(seconds "$probe" "${raid_args[@]}" ls --md5)")
    ils+=("$(seconds "$probe" ls "$img" --md5)")
done
o=$(printf '%s\n' "${ours[@]}" | median)
c=$(printf '%s\n' "${cats[@]}" | median)
rl=$(printf '%s\n' "${rls[@]}" | median)
il=$(printf '%s\n' "${ils[@]}" | median)
best=$("$probe" "${probe_args[@]}" "${members[@]}" 2>/dev/null | head -1 | cut -f2-5)
printf 'probe (126 combinations, 4 members): %.3f s; cat of the members: %.3f s; ratio %.1f\n' "$o" "$c" \
    "$(echo "$o / $c" | bc -l)"
printf 'ls --md5 through the RAID set: %.3f s; on the image: %.3f s; ratio %.2f\n' "$rl" "$il" \
    "$(echo "$rl / $il" | bc -l)"
if [ "$best" = "$(printf '0,1,2,3\t2048\t128\tbackwarddyn')" ]; then
    echo "the probe ranked the true layout first"
else
    echo "the probe ranked another layout first: $best"
fi
