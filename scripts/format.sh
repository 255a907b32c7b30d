#!/usr/bin/env bash
# Brings every C++ file of the tree into the project's layout (.clang-format at the top), then checks
# that the source folders include one another only downwards (scripts/check_layers.sh).
#   bash scripts/format.sh            formats the files in place
#   bash scripts/format.sh --check    changes nothing; lists the files out of format, exits 1 if there are any
# Either way an include that breaks the layers is named and the exit code is 1.
# clang-format comes from scripts/install-deps.sh; other versions lay some lines out differently.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
    "") ;;
    --check) check=1 ;;
    *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

tool=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null; then tool="$candidate"; break; fi
done
if [ -z "$tool" ]; then
    echo "clang-format is not installed (bash scripts/install-deps.sh)" >&2
    exit 2
fi

folders=()
for d in core platform disk engine fs carving ui tools tests bench fuzz; do
    [ -d "$d" ] && folders+=("$d")
done
mapfile -d '' files < <(find "${folders[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \
    -o -name '*.cc' \) -print0 | sort -z)

if [ "$check" -eq 0 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -r -n 20 "$tool" -i --style=file
    bash scripts/check_layers.sh
    exit
fi

# clang-format's dry run names every place out of format; files go in batches, several batches at once.
report=$(printf '%s\0' "${files[@]}" | xargs -0 -r -P "$(nproc)" -n 40 "$tool" --style=file --dry-run -Werror 2>&1 || true)
violation=': error: code should be clang-formatted'
# Anything else it says is a failure of the tool itself (an unreadable file, a broken .clang-format).
if other=$(printf '%s\n' "$report" | grep -E '(^|: )(error|fatal error):' | grep -v -- "$violation"); then
    printf '%s\n' "$other" >&2
    exit 2
fi
out=$(printf '%s\n' "$report" | grep -- "$violation" | cut -d: -f1 | sort -u || true)
layers=0
bash scripts/check_layers.sh || layers=1
if [ -n "$out" ]; then
    printf '%s\n' "$out"
    exit 1
fi
exit "$layers"
