#!/usr/bin/env bash
# The RAID parameter probe over crafted ZIP archives: a FAT16 volume of 16 MiB holding ten archives of 60
# deflated entries of 16 MiB of zeros each (about 1 MiB an archive, 960 MiB declared; tests/fixtures/
# crafted_zip.py), split into a RAID 5 set of 3 members (64 KiB stripes, left-symmetric, data from block
# 0), against the same volume holding ten files of random bytes of the same sizes (the baseline: the
# work the probe does on files of that size that inflate nothing). `salvor-probe raid-probe --level 5`
# with its default candidates (48 layouts), and with --orders (288). Per program and set it prints the
# medians of wall time, user and system CPU and minor page faults (/usr/bin/time, taking turns), the
# machine's load beside them, the ratio of the archives' time to the baseline's, and the layout ranked
# first.
#
#   raid_probe_zip_bench.sh PROBE [BEFORE_PROBE] [RUNS]      (default 3 runs each)
#   cmake --build BUILD --target raid_probe_zip_bench
#
# BEFORE_PROBE, another salvor-probe (the build before a change), runs in turn with PROBE and gets its own
# rows.
#
# Figures kept (8 cores shared with other developers' builds, load 12 to 15, plain Release builds, medians
# of 3 runs taking turns; "before" inflated every entry of up to 16 MiB that it read, in each candidate
# layout's count of structures, about 9 GiB a count; now a count inflates 8 MiB at most):
#                           wall_s  user_s  sys_s  min_faults  ratio
#   probe   layouts zips      0.65    0.37   0.20        8790   0.80
#   probe   layouts random    0.81    0.46   0.32        8322
#   before  layouts zips     33.85   33.44   0.24        8790  48.36
#   before  layouts random    0.70    0.41   0.27        8323
#   probe   orders  zips      1.47    1.06   0.27        8804   1.04
#   probe   orders  random    1.42    1.03   0.26        8342
#   before  orders  zips     46.98   46.22   0.28        8806  34.54
#   before  orders  random    1.36    1.04   0.25        8338
# Both rank the true layout first on the archives; on the random files neither can (their data hang
# together under every layout), and both rank the same layout first.
set -euo pipefail

probe=${1:?usage: raid_probe_zip_bench.sh PROBE [BEFORE_PROBE] [RUNS]}
before=${2:-}
runs=${3:-3}
probe=$(readlink -f "$probe")
[ -n "$before" ] && before=$(readlink -f "$before")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fixtures="$here/../../tests/fixtures"

bench_name=raid_probe_zip_bench
source "$here/../fs/bench_lib.sh"
need_tools mkfs.fat mcopy python3
need_time
need_plain_build "$probe" ${before:+"$before"}
bench_work

# The two volumes: the archives, and random files of their sizes.
mkdir -p "$work/zips" "$work/random"
for i in $(seq 0 9); do
    python3 "$fixtures/crafted_zip.py" "$work/zips/bomb$i.zip"
    head -c "$(stat -c %s "$work/zips/bomb$i.zip")" /dev/urandom >"$work/random/bomb$i.zip"
done
for set in zips random; do
    truncate -s 16M "$work/$set.img"
    "$(tool mkfs.fat)" -F 16 "$work/$set.img" >/dev/null
    MTOOLS_SKIP_CHECK=1 mcopy -i "$work/$set.img" "$work/$set"/*.zip ::
    python3 "$fixtures/raid_split.py" "$work/$set.img" "$work/$set" 5 3 128 left-symmetric 0 0,1,2
done

load() { cut -d' ' -f1 /proc/loadavg; }
labels=(probe)
[ -n "$before" ] && labels+=(before)
program() { if [ "$1" = before ]; then echo "$before"; else echo "$probe"; fi; }
modes=(layouts orders)
mode_args() { if [ "$1" = orders ]; then echo --orders; fi; }

# Timed runs, taking turns: wall, user, system, minor faults, load.
for ((r = 0; r < runs; r++)); do
    for mode in "${modes[@]}"; do
        for set in zips random; do
            for l in "${labels[@]}"; do
                a=$(load)
                # shellcheck disable=SC2046
                /usr/bin/time -f '%e %U %S %R' -o "$work/time.txt" "$(program "$l")" -nologfile raid-probe \
                    --level 5 --top 1 $(mode_args "$mode") "$work/$set".m{0,1,2}.img \
                    >"$work/$l-$set-$mode.out" 2>/dev/null
                echo "$(cat "$work/time.txt") $a" >>"$work/$l-$set-$mode.times"
            done
        done
    done
done

col() { awk -v c="$1" '{print $c}' "$work/$2.times" | median; }
printf 'ten crafted ZIP archives (60 x 16 MiB of zeros each) on a 16 MiB FAT16 volume, RAID 5 of 3, 64 KiB\n'
printf 'stripes, left-symmetric; baseline: random files of the same sizes. %d runs each, medians\n\n' "$runs"
printf '%-7s %-7s %-7s %8s %8s %8s %10s %6s %7s  %s\n' "" "" set wall_s user_s sys_s min_faults load ratio \
    "ranked first"
for mode in "${modes[@]}"; do
    for l in "${labels[@]}"; do
        for set in zips random; do
            key="$l-$set-$mode"
            ratio=$(awk -v z="$(col 1 "$l-zips-$mode")" -v b="$(col 1 "$l-random-$mode")" \
                'BEGIN {printf "%.2f", (b > 0 ? z / b : 0)}')
            [ "$set" = random ] && ratio=""
            printf '%-7s %-7s %-7s %8.2f %8.2f %8.2f %10d %6.2f %7s  %s\n' "$l" "$mode" "$set" "$(col 1 "$key")" \
                "$(col 2 "$key")" "$(col 3 "$key")" "$(col 4 "$key")" "$(col 5 "$key")" "$ratio" \
                "$(head -1 "$work/$key.out" | cut -f2-5 | tr '\t' ' ')"
        done
    done
done
echo "true layout: 0,1,2 0 128 backwarddyn"
