#!/usr/bin/env bash
# Seeds of the GIF, BMP and TIFF thumbnail reader fuzz targets: small pictures in each variant the readers
# decode, written by ImageMagick and libtiff's tools, and a few hostile starts.
#   make_seeds_gbt.sh OUTDIR     (makes OUTDIR/gif, OUTDIR/bmp, OUTDIR/tiff)
set -euo pipefail
out=${1:?usage: make_seeds_gbt.sh OUTDIR}
mkdir -p "$out/gif" "$out/bmp" "$out/tiff"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plasma() { convert -size "${SIZE:-16x12}" -seed 1 plasma:fractal -depth 8 "$@"; }

plasma -colors 60 "gif:$out/gif/plain.gif"
plasma -colors 60 -interlace GIF "gif:$out/gif/interlaced.gif"
plasma -monochrome "gif:$out/gif/bilevel.gif"
convert -size 12x10 xc:none -fill blue -draw 'circle 6,5 6,1' "gif:$out/gif/transparent.gif"
convert -delay 10 -size 8x8 xc:red xc:blue -loop 0 "gif:$out/gif/animated.gif"
plasma -colors 60 -set comment "a comment" "gif:$out/gif/comment.gif"

plasma -type TrueColor "bmp3:$out/bmp/rgb24.bmp"
plasma -colors 200 -type Palette "bmp3:$out/bmp/pal8.bmp"
plasma -colors 16 -type Palette "bmp3:$out/bmp/pal4.bmp"
plasma -monochrome "bmp3:$out/bmp/mono.bmp"
plasma -colors 30 -type Palette -compress RLE "bmp3:$out/bmp/rle8.bmp"
plasma -define bmp:subtype=RGB565 "bmp:$out/bmp/rgb565.bmp"
plasma -alpha set "bmp:$out/bmp/argb32.bmp"
# RLE4, which no tool here writes: a run, a delta, a literal run.
printf 'BM\0\0\0\0\0\0\0\0\x76\0\0\0(\0\0\0\4\0\0\0\3\0\0\0\1\0\4\0\2\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$out/bmp/rle4.bmp"
head -c 64 /dev/zero >>"$out/bmp/rle4.bmp"
printf '\4\x12\0\0\0\2\2\0\2\x55\0\0\0\4\x34\x56\0\1' >>"$out/bmp/rle4.bmp"

plasma -compress None "tif:$out/tiff/rgb8.tif"
plasma -compress LZW "tif:$out/tiff/rgb8_lzw.tif"
plasma -compress RLE "tif:$out/tiff/rgb8_packbits.tif"
convert -size 16x12 -seed 2 plasma:fractal -depth 16 -compress LZW "tif:$work/rgb16.tif"
tiffcp -B -c lzw:2 "$work/rgb16.tif" "$out/tiff/rgb16_mm.tif"
plasma -colorspace gray -compress LZW "tif:$out/tiff/gray8.tif"
plasma -monochrome -depth 1 "tif:$out/tiff/bilevel.tif"
plasma -colorspace gray -define tiff:photometric=min-is-white "tif:$out/tiff/miniswhite.tif"
plasma -colors 40 -type Palette "tif:$out/tiff/palette.tif"
plasma -alpha set -compress LZW "tif:$out/tiff/rgba.tif"
plasma -colorspace CMYK "tif:$out/tiff/cmyk.tif"
SIZE=4x3 plasma "tif:$work/small.tif"
tiffcp "$work/small.tif" "$out/tiff/rgb8.tif" "$out/tiff/preview_first.tif"
tiffset -d 0 -s 254 1 "$out/tiff/preview_first.tif"
cp "$out/tiff/rgb8.tif" "$out/tiff/described.tif"
tiffset -s 270 "a description" "$out/tiff/described.tif"
