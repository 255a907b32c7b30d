#!/usr/bin/env bash
# Seeds of the picture reader fuzz targets: the small pictures the reader tests use, made by ImageMagick
# (tests/fixtures/make_thumb_samples.sh), sorted by format into OUTDIR/jpeg, OUTDIR/png and OUTDIR/pnm.
#   make_seeds.sh OUTDIR
set -euo pipefail
out=${1:?usage: make_seeds.sh OUTDIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
samples="$out/samples"
bash "$here/../../tests/fixtures/make_thumb_samples.sh" "$samples"
mkdir -p "$out/jpeg" "$out/png" "$out/pnm"
for f in "$samples"/*; do
    # Large pictures slow every run down and find nothing the small ones do not.
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -le 20000 ] || continue
    case "$f" in
    *.jpg) cp "$f" "$out/jpeg/" ;;
    *.png) cp "$f" "$out/png/" ;;
    *.pbm | *.pgm | *.ppm) cp "$f" "$out/pnm/" ;;
    esac
done
