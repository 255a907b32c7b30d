#!/usr/bin/env bash
# The include check of scripts/check_layers.sh: in a small tree made here it names every include that
# points up or sideways and no other, and the source tree passes it.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# folder of the including file | what it includes | flagged (1) or not (0)
cases=(
    'core|"core/b.h"|0'
    'core|"platform/p.h"|1'
    'core|"engine/e.h"|1'
    'platform|"core/b.h"|0'
    'platform|"disk/d.h"|1'
    'disk|"platform/p.h"|0'
    'disk|"engine/e.h"|1'
    'engine|"disk/d.h"|0'
    'engine|"fs/ntfs/n.h"|1'
    'engine|<QObject>|1'
    'fs/exfat|"fs/fat/f.h"|0'
    'fs/ntfs|"carving/c.h"|1'
    'carving|"engine/e.h"|0'
    'carving|"ui/w.h"|1'
    'ui/controls/thumb_readers|"core/b.h"|0'
    'ui/controls/thumb_readers|"ui/w.h"|1'
    'ui/controls/thumb_readers|<QImage>|1'
    'ui|"ui/controls/thumb_readers/t.h"|0'
    'ui|<QWidget>|0'
    'ui|"tools/salvor-probe/p.h"|1'
    'tools/salvor-probe|"engine/e.h"|0'
    'tools/salvor-probe|"ui/w.h"|1'
)
for i in "${!cases[@]}"; do
    IFS='|' read -r folder include flagged <<<"${cases[$i]}"
    mkdir -p "$tree/$folder"
    printf '#pragma once\n\n#include %s\n' "$include" >"$tree/$folder/case_$i.h"
done

failed=0
report=$(bash "$src/scripts/check_layers.sh" "$tree") && status=0 || status=$?
for i in "${!cases[@]}"; do
    IFS='|' read -r folder include flagged <<<"${cases[$i]}"
    named=0
    grep -qF "$folder/case_$i.h:3: includes $include" <<<"$report" && named=1
    if [ "$named" != "$flagged" ]; then
        echo "FAIL: $folder including $include: expected flagged=$flagged, the check said:"
        grep -F "$folder/case_$i.h" <<<"$report" || echo "    (nothing)"
        failed=1
    fi
done
if [ "$status" != 1 ]; then
    echo "FAIL: the check ended with $status on a tree with faults, not 1"
    failed=1
fi

if ! report=$(bash "$src/scripts/check_layers.sh" "$src"); then
    echo "FAIL: the source tree breaks its layers:"
    echo "$report"
    failed=1
fi
exit "$failed"
