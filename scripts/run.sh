#!/usr/bin/env bash
# Installs what is needed, builds Salvor and starts it. Until the program's window exists, this makes a
# small sample NTFS volume and lists it with salvor-probe (path, size, kind, flags, time, MD5).
# Extra arguments go to salvor-probe's ls (for example an image of your own: scripts/run.sh IMAGE).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSALVOR_BUILD_TESTS=OFF -DSALVOR_BUILD_BENCH=OFF
cmake --build "$build" --target salvor-probe
probe="$build/tools/salvor-probe/salvor-probe"

if [ $# -gt 0 ]; then
    exec "$probe" ls "$@"
fi

sample="$build/sample-ntfs.img"
if [ ! -f "$sample" ]; then
    PATH="$PATH:/usr/sbin:/sbin"
    rm -f "$sample.tmp"
    truncate -s 32M "$sample.tmp"
    mkntfs -F -Q -q -L Sample "$sample.tmp"
    ntfscp -q "$sample.tmp" README.md README.md
    ntfscp -q "$sample.tmp" lang/en.lif en.lif
    ntfscp -q "$sample.tmp" CMakeLists.txt CMakeLists.txt
    mv "$sample.tmp" "$sample"
fi
exec "$probe" ls "$sample" --md5
