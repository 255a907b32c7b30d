#!/usr/bin/env bash
# Installs what is needed, builds Salvor with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test. Needs no input.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/asan
# Only what the tests run is built: no benchmark.
cmake -S . -B "$build" -G Ninja -DSALVOR_SANITIZE=ON -DSALVOR_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DSALVOR_BUILD_BENCH=OFF
cmake --build "$build"

export TZ=UTC LC_ALL=C.UTF-8
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest --output-on-failure -j"$(nproc)"
