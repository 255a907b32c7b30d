#!/usr/bin/env bash
# The fixture scripts run from many test processes at once. A run that waits on the output folder's lock
# while another run makes the pictures must find them made and keep them: other tests may be reading them
# at that moment. Here the test holds the lock, the script starts and waits on it, the test makes one
# picture of its own and the stamp the other run would leave, and lets go: the picture must still be
# there, untouched, when the script is done. A script whose stamp is stale still makes its pictures, and
# a RAID script its sets, anew.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
script="$src/tests/fixtures/make_jpeg_samples.sh"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Holds the lock as a run making the pictures does.
exec 8>"$out/.lock"
flock 8
bash "$script" "$out" >"$out/run.log" 2>&1 8>&- &
waiting=$!
# The script has opened the lock when it is waiting on it.
for _ in $(seq 1 600); do
    if ls -l "/proc/$waiting/fd" 2>/dev/null | grep -q "$out/.lock"; then break; fi
    sleep 0.05
done
ls -l "/proc/$waiting/fd" 2>/dev/null | grep -q "$out/.lock" || fail "the script never reached the lock"
cat "$script" "$src/tests/fixtures/fixture_lib.sh" | sha256sum | cut -c1-16 >"$out/.stamp"
echo "made by the run the script waited for" >"$out/theirs"
cp "$out/theirs" "$out/baseline.jpg"
exec 8>&-
wait "$waiting" || fail "the script failed: $(cat "$out/run.log")"
cmp -s "$out/theirs" "$out/baseline.jpg" || fail "the waiting run removed or remade a picture the other run had made"
[ -s "$out/small.jpg" ] || fail "the waiting run did not make what was missing"

# A stale stamp: the pictures go and are made anew.
echo stale >"$out/.stamp"
bash "$script" "$out" >"$out/run.log" 2>&1 || fail "the script failed: $(cat "$out/run.log")"
[ "$(head -c 2 "$out/baseline.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] ||
    fail "a picture of a stale stamp was kept"

# A RAID script with a stale stamp makes its sets anew: every member of every set it describes is there.
raid="$out/raid"
bash "$src/tests/fixtures/make_raid_probe_images.sh" "$raid" >"$out/run.log" 2>&1 ||
    fail "the RAID script failed: $(cat "$out/run.log")"
echo stale >"$raid/.stamp"
bash "$src/tests/fixtures/make_raid_probe_images.sh" "$raid" >"$out/run.log" 2>&1 ||
    fail "the RAID script failed: $(cat "$out/run.log")"
sets=0
for set in "$raid"/*.set; do
    [ -e "$set" ] || fail "no RAID set was made"
    sets=$((sets + 1))
    members=$(cut -f3 "$set")
    for ((m = 0; m < members; m++)); do
        [ -s "${set%.set}.m$m.img" ] || fail "after a stale stamp, $(basename "${set%.set}.m$m.img") is missing"
    done
done
echo "fixture scripts: a waiting run keeps what the other made; a stale stamp makes all anew ($sets RAID sets)"
