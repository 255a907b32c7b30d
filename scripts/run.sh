#!/usr/bin/env bash
# Installs what is needed, builds Salvor and starts its window:
#   bash scripts/run.sh [PROGRAM OPTIONS...]      for example: bash scripts/run.sh -lang de
# Without a display (no DISPLAY or WAYLAND_DISPLAY) it builds and says how to start the window.
# Disk images and folders need no administrator rights; the disks of the machine do (run it with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

# Asks for sudo only when a package is missing; the build then says what is still lacking.
bash scripts/install-deps.sh || echo "run: the packages could not all be installed; building with what is there" >&2

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSALVOR_BUILD_TESTS=OFF -DSALVOR_BUILD_BENCH=OFF
cmake --build "$build" --target salvor salvor-probe
program="$build/ui/salvor"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat <<EOT
Salvor is built: $program
There is no display here. Start it from a desktop session:
    $program
or on a virtual display, for a look at its windows:
    bash scripts/screenshots.sh build/screenshots $program
The headless driver works without a display: $build/tools/salvor-probe/salvor-probe --help
EOT
    exit 0
fi
exec "$program" "$@"
