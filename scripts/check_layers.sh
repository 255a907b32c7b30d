#!/usr/bin/env bash
# Checks that the source folders include one another in one direction only, from the top down:
#
#   ui/, tools/                              the window; the developer tools (never the window's code)
#   fs/, carving/, ui/controls/thumb_readers/   the readers, the carving, the thumbnail decoders
#   engine/                                  volumes, items, the recovery engine and its workers
#   disk/                                    disks, images, partitions, the read cache
#   platform/                                devices, processes, the system's tables and services
#   core/                                    logger, settings, files, events, the basic types
#
# A file may include its own folder and the folders of the rows below its own, never a row above nor a
# neighbour in its own row (fs/ntfs may include fs/ and engine/, not carving/ nor ui/). Only ui/
# includes Qt.
#   bash scripts/check_layers.sh [ROOT]     names every include that breaks this; exits 1 if there are any
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

folders=()
for d in core platform disk engine fs carving ui tools; do
    [ -d "$d" ] && folders+=("$d")
done
find "${folders[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z | xargs -0 -r awk '
# The row and the unit of a path (a file, or what an include names); rank -1 outside the rows.
function layer(path) {
    if (path ~ /^ui\/controls\/thumb_readers\//) { unit = "ui/controls/thumb_readers"; return 4 }
    split(path, part, "/")
    unit = part[1]
    if (unit == "core") return 0
    if (unit == "platform") return 1
    if (unit == "disk") return 2
    if (unit == "engine") return 3
    if (unit == "fs" || unit == "carving") return 4
    if (unit == "ui" || unit == "tools") return 5
    return -1
}
FNR == 1 { rank = layer(FILENAME); self = unit }
/^[ \t]*#[ \t]*include[ \t]*"/ {
    target = $0
    sub(/^[^"]*"/, "", target)
    sub(/".*/, "", target)
    targetRank = layer(target)
    if (targetRank >= 0 && unit != self && targetRank >= rank) {
        printf "%s:%d: includes \"%s\": %s may include only what lies below it\n", FILENAME, FNR, target, self
        bad = 1
    }
}
/^[ \t]*#[ \t]*include[ \t]*<Q/ && self != "ui" {
    printf "%s:%d: includes %s: only ui/ uses Qt\n", FILENAME, FNR, $NF
    bad = 1
}
END { exit bad }
' || exit 1
