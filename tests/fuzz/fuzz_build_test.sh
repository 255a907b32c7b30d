#!/usr/bin/env bash
# The fuzz build (clang, -DSALVOR_FUZZ=ON as README gives it), configured in a scratch folder and not
# built: every fuzz target is linked from every source of the engine, the generated ones included, so
# that none misses a symbol the engine holds (the source revision once was missing from all of them).
#   fuzz_build_test.sh SOURCE_DIR CMAKE
set -euo pipefail
src=$1
cmake=$2
for tool in clang clang++ ninja; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (scripts/install-deps.sh)"
        exit 77
    fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/salvor-fuzz-build-XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! CC=clang CXX=clang++ "$cmake" -S "$src" -B "$work" -G Ninja -DSALVOR_FUZZ=ON -DSALVOR_BUILD_GUI=OFF \
    -DSALVOR_BUILD_TESTS=OFF >"$work/configure.log" 2>&1; then
    cat "$work/configure.log"
    exit 1
fi
sources() { ninja -C "$work" -t inputs "$1" | grep '\.cpp$' | sort -u; }
engine=$(sources salvor_engine)
targets=$(ninja -C "$work" -t targets all | sed -n 's#^\(fuzz/[A-Za-z0-9_]*_fuzz\): .*#\1#p')
if [ -z "$engine" ] || [ -z "$targets" ]; then
    echo "the fuzz build holds no engine or no fuzz target"
    exit 1
fi
failed=0
for target in $targets; do
    missing=$(comm -23 <(echo "$engine") <(sources "$target"))
    if [ -n "$missing" ]; then
        echo "$target is linked without these sources of the engine:"
        echo "$missing"
        failed=1
    fi
done
[ "$failed" = 0 ] || exit 1
echo "$(echo "$targets" | wc -w) fuzz targets, each with the $(echo "$engine" | wc -l) sources of the engine"
