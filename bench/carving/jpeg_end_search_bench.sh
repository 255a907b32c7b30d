#!/usr/bin/env bash
# The carving scan where many JPEG starts wait for an end that never comes, against the same scan of random
# data of the same size: a JPEG header (SOI through SOS, of a 32x32 picture made by ImageMagick) every
# 64 KiB, the bytes between random without any FF byte, so that no end marker is ever found and the most
# searches that may wait all look for it at once. Per image: wall, user and system seconds, minor page
# faults, the load (1-minute average) read before each run; medians; the ratio JPEG starts / random per
# build, and the ratio of the builds on each image.
#
#   jpeg_end_search_bench.sh PROBE [SIZE_MIB] [RUNS]     (default 64 MiB, 5 runs)
#   cmake --build BUILD --target jpeg_end_search_bench
#
# With BEFORE=PROBE an older probe takes its turn in the same runs, so that a change is measured against
# the build before it. The images are made in a private temporary folder and removed at the end.
#
# Figures (64 MiB, medians of user + system CPU, a shared 8-core machine at load 28 to 30): before is the
# probe whose waiting end searches each ran over every window (up to 64 at once), after the one that looks
# through each window once for all of them; "previous" the build before the end search waited at all.
#                          JPEG starts s   random s   ratio
#   before (5 runs)             1.37         0.24       5.7
#   after  (5 runs)             0.30         0.27       1.1     (after / before on JPEG starts: 0.22)
#   previous (5 runs)           0.24         0.24       1.0     (after in the same runs: 0.25 / 0.24)
set -euo pipefail

probe=${1:?usage: jpeg_end_search_bench.sh PROBE [SIZE_MIB] [RUNS]}
size_mib=${2:-64}
runs=${3:-5}
probe=$(readlink -f "$probe")
before=${BEFORE:+$(readlink -f "$BEFORE")}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

bench_name=jpeg_end_search_bench
source "$here/../fs/bench_lib.sh"
need_tools python3 convert
need_time
need_plain_build "$probe" ${before:+"$before"}
bench_work

convert -size 32x32 plasma: "$work/a.jpg"
head -c "$((size_mib << 20))" /dev/urandom >"$work/random.img"
python3 - "$work/a.jpg" "$work/random.img" "$work/jpeg.img" <<'EOF'
import sys
src, rnd, out = sys.argv[1:4]
j = open(src, 'rb').read()
# The header: every segment from SOI through SOS.
i = 2
while True:
    assert j[i] == 0xFF
    code, length = j[i + 1], j[i + 2] << 8 | j[i + 3]
    i += 2 + length
    if code == 0xDA:
        break
head = j[:i]
buf = bytearray(open(rnd, 'rb').read().replace(b'\xff', b'\x7f'))
for at in range(0, len(buf), 65536):
    buf[at:at + len(head)] = head
open(out, 'wb').write(buf)
EOF
cat "$work/random.img" "$work/jpeg.img" >/dev/null # into the page cache

sides=(probe)
[ -n "$before" ] && sides=(before probe)
images=(jpeg random)
program() { case $1 in probe) echo "$probe" ;; before) echo "$before" ;; esac; }
label() { case $1 in probe) echo "salvor-probe" ;; before) echo "before" ;; esac; }

for side in "${sides[@]}"; do for image in "${images[@]}"; do : >"$work/$side.$image.times"; done; done
for ((r = 0; r < runs; r++)); do
    for image in "${images[@]}"; do
        for side in "${sides[@]}"; do
            load=$(cut -d' ' -f1 /proc/loadavg)
            /usr/bin/time -f '%e %U %S %R' -o "$work/time.txt" \
                "$(program "$side")" -nologfile scan "$work/$image.img" --scenario carve >/dev/null 2>&1 || true
            printf '%s %s\n' "$(tail -n 1 "$work/time.txt")" "$load" >>"$work/$side.$image.times"
        done
    done
done

col() { awk -v c="$1" '{print $c}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (a > 0 ? b / a : 0)}'; }
cpu() { awk '{print $2 + $3}' "$work/$1.$2.times" | median; }

printf '%d MiB images, %d run(s) each, medians\n' "$size_mib" "$runs"
printf '%-24s %8s %8s %8s %8s %10s %8s\n' "" "wall s" "user s" "sys s" "CPU s" "minor pf" "load"
for side in "${sides[@]}"; do
    for image in "${images[@]}"; do
        t="$work/$side.$image.times"
        printf '%-24s %8.2f %8.2f %8.2f %8.2f %10d %8.2f\n' "$(label "$side") $image" "$(col 1 <"$t" | median)" \
            "$(col 2 <"$t" | median)" "$(col 3 <"$t" | median)" "$(cpu "$side" "$image")" \
            "$(col 4 <"$t" | median)" "$(col 5 <"$t" | median)"
    done
done
for side in "${sides[@]}"; do
    printf '%-24s CPU %6.2f   (JPEG starts / random)\n' "$(label "$side")" \
        "$(ratio "$(cpu "$side" random)" "$(cpu "$side" jpeg)")"
done
if [ -n "$before" ]; then
    for image in "${images[@]}"; do
        printf '%-24s CPU %6.2f   (salvor-probe / before)\n' "$image" \
            "$(ratio "$(cpu before "$image")" "$(cpu probe "$image")")"
    done
fi
