#!/usr/bin/env bash
# Carving as a user runs it, beside the carvers of the distribution, on the carving test image made big
# (1 GiB by default, by tests/fixtures/make_carving_image.sh, whose list holds the truth):
#   ours      salvor-probe scan IMG --scenario carve --md5
#   ours-scan the same without --md5: the carving alone, without reading the found files again to hash them
#   PhotoRec  photorec /d OUT /cmd IMG partition_none,fileopt,everything,enable,search
#   foremost  foremost -t all -i IMG -o OUT
#   cat       cat IMG >/dev/null (the read rate)
# Per tool and per format: files found (a result starts at the file's first byte), exact (the same MD5 as
# the file), false positives (results where no file starts: in decoys, inside files, elsewhere); per
# tool the wall time, and our rate against cat's.
#
#   carve_bench.sh PROBE [SIZE_MIB]           (default 1024)
#   cmake --build BUILD --target carve_bench
#
# The image is made in a private temporary folder and removed at the end, unless SALVOR_BENCH_KEEP
# names a folder: there it is kept and used again by the next run. A peer that is not installed is left
# out (scripts/install-deps.sh does not install them: apt-get install testdisk foremost).
set -euo pipefail

probe=${1:?usage: carve_bench.sh PROBE [SIZE_MIB]}
size_mib=${2:-1024}
probe=$(readlink -f "$probe")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

bench_name=carve_bench
source "$here/../fs/bench_lib.sh"
need_tools python3
bench_work
store=${SALVOR_BENCH_KEEP:-$work}
mkdir -p "$store"

bash "$here/../../tests/fixtures/make_carving_image.sh" "$store/carving" "$size_mib"
img="$store/carving/carving-$size_mib.img"
list="$store/carving/carving-$size_mib.list"

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b - a}'; }
declare -A seconds

cat "$img" >/dev/null
t0=$(now)
cat "$img" >/dev/null
seconds[cat]=$(elapsed "$t0" "$(now)")

# Each tool's results as rows "start_block <tab> ext <tab> size <tab> md5".
t0=$(now)
"$probe" scan "$img" --scenario carve >/dev/null 2>&1
seconds[ours-scan]=$(elapsed "$t0" "$(now)")
t0=$(now)
"$probe" scan "$img" --scenario carve --md5 >"$work/ours.txt" 2>/dev/null
seconds[ours]=$(elapsed "$t0" "$(now)")
awk -F'\t' '$3 == "r" {n = split($1, p, "/"); split(p[n], b, "."); ext = substr(p[n], length(b[1]) + 2);
    print b[1] "\t" ext "\t" $2 "\t" $6}' "$work/ours.txt" >"$work/ours.rows"
tools=(ours)

md5_rows() { # FOLDER...: f<block>.<ext> or <block>.<ext> files below them
    find "$@" -type f -name '*.*' | while read -r f; do
        local base=${f##*/} block ext
        base=${base#f}
        block=${base%%.*}
        ext=${base#*.}
        [[ $block =~ ^[0-9]+$ ]] || continue
        printf '%d\t%s\t%d\t%s\n' "$((10#$block))" "$ext" "$(stat -c %s "$f")" "$(md5sum <"$f" | cut -c1-32)"
    done
}

if [ -n "$(tool photorec)" ]; then
    (cd "$work" && t0=$(now) && "$(tool photorec)" /d "$work/photorec" /cmd "$img" \
        partition_none,fileopt,everything,enable,search >/dev/null 2>&1 && elapsed "$t0" "$(now)" >"$work/photorec.s")
    seconds[photorec]=$(cat "$work/photorec.s")
    md5_rows "$work"/photorec.* >"$work/photorec.rows"
    tools+=(photorec)
else
    echo "$bench_name: photorec is not installed; left out" >&2
fi
if [ -n "$(tool foremost)" ]; then
    t0=$(now)
    "$(tool foremost)" -Q -t all -i "$img" -o "$work/foremost" >/dev/null 2>&1
    seconds[foremost]=$(elapsed "$t0" "$(now)")
    find "$work/foremost" -name audit.txt -delete
    md5_rows "$work/foremost" >"$work/foremost.rows"
    tools+=(foremost)
else
    echo "$bench_name: foremost is not installed; left out" >&2
fi

for t in "${tools[@]}" ours-scan; do echo "$t ${seconds[$t]}"; done >"$work/seconds.txt"
python3 - "$list" "$work" "${seconds[cat]}" "$(stat -c %s "$img")" "${tools[@]}" <<'PY'
import collections, sys
list_path, work, cat_s, size = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
tools = sys.argv[5:]
seconds = dict(line.split() for line in open(work + "/seconds.txt"))
files, decoys = {}, {}
ranges = []
for row in list(open(list_path))[1:]:
    offset, length, mime, ext, md5, _, _, kind, name = row.rstrip("\n").split("\t")
    block, length = int(offset) // 512, int(length)
    fmt = name.rsplit(".", 1)[-1] if kind == "file" else "decoy"
    if name.startswith("synthetic_") and fmt in ("exe", "mpo"):
        fmt = "synthetic " + fmt
    (files if kind == "file" else decoys)[block] = (fmt, md5)
    if kind == "file":
        ranges.append((int(offset), int(offset) + length))
ranges.sort()

def inside_file(block):
    at = block * 512
    return any(a < at < b for a, b in ranges)

print("%-10s %8s %8s %10s" % ("tool", "seconds", "MB/s", "vs cat"))
mb = size / 1e6
for tool in ["ours-scan"] + tools:
    s = float(seconds[tool])
    print("%-10s %8.2f %8.1f %10.3f" % (tool, s, mb / s, cat_s / s if s else 0))
print("%-10s %8.2f %8.1f %10.3f" % ("cat", cat_s, mb / cat_s, 1.0))
print()
per = collections.defaultdict(lambda: collections.Counter())
fp = collections.defaultdict(collections.Counter)
for tool in tools:
    results = {}
    for row in open("%s/%s.rows" % (work, tool)):
        block, ext, rsize, md5 = row.rstrip("\n").split("\t")
        results.setdefault(int(block), md5)
    for block, (fmt, md5) in files.items():
        per[(fmt, tool)]["files"] += 1
        if block in results:
            per[(fmt, tool)]["found"] += 1
            per[(fmt, tool)]["exact"] += results[block] == md5
    for block in results:
        if block in files:
            continue
        fp[tool]["in decoys" if block in decoys else "inside files" if inside_file(block) else "elsewhere"] += 1
formats = sorted({fmt for fmt, _ in per})
print("%-16s %6s " % ("format", "files") + " ".join("%18s" % ("%s found/exact" % t) for t in tools))
for fmt in formats:
    n = per[(fmt, tools[0])]["files"]
    print("%-16s %6d " % (fmt, n) + " ".join(
        "%18s" % ("%d/%d" % (per[(fmt, t)]["found"], per[(fmt, t)]["exact"])) for t in tools))
print()
print("false positives: " + "; ".join(
    "%s: %d in decoys, %d inside files, %d elsewhere" % (t, fp[t]["in decoys"], fp[t]["inside files"],
                                                         fp[t]["elsewhere"]) for t in tools))
PY
