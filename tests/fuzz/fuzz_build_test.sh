#!/usr/bin/env bash
# The fuzz build (the system's clang, -DSALVOR_FUZZ=ON as README gives it), configured in a scratch folder:
# every fuzz target is linked from every source of the engine, the generated ones included, so that none
# misses a symbol the engine holds (the source revision once was missing from all of them), and every
# source of it compiles with that clang (its syntax and types; no code is made, which would take the time
# of a second build): the test build's gcc takes code that an older clang refuses.
#   fuzz_build_test.sh SOURCE_DIR CMAKE [JOBS]
set -euo pipefail
src=$1
cmake=$2
jobs=${3:-4}
for tool in clang clang++ ninja python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (scripts/install-deps.sh)"
        exit 77
    fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/salvor-fuzz-build-XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! CC=clang CXX=clang++ "$cmake" -S "$src" -B "$work" -G Ninja -DSALVOR_FUZZ=ON -DSALVOR_BUILD_GUI=OFF \
    -DSALVOR_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/configure.log" 2>&1; then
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
echo "$(echo "$targets" | wc -w) fuzz targets, each with the $(echo "$engine" | wc -l) sources of the engine"
# The source the build generates (the source revision) is made first.
ninja -C "$work" salvor_revision >/dev/null
python3 "$(dirname "$0")/syntax_check.py" "$work/compile_commands.json" "$jobs" || failed=1
[ "$failed" = 0 ] || exit 1
