#!/usr/bin/env bash
# Draws the program's own small pictures into ui/images with ImageMagick (at four times their size, then
# scaled down to 48 px): the details switch's two ("details1": open, "details2": close), the menu
# arrow ("details3") and the magnifier ("search").
#   bash scripts/draw_pictures.sh
set -euo pipefail
out="$(dirname "$0")/../ui/images"
circle=(-fill '#3584e4' -stroke '#1a5fb4' -strokewidth 8 -draw "circle 96,96 96,12")
chevron() { echo "stroke-linecap round stroke-linejoin round polyline $1"; }
convert -size 192x192 xc:none "${circle[@]}" -fill none -stroke white -strokewidth 20 \
    -draw "$(chevron '52,76 96,120 140,76')" -resize 48x48 "PNG32:$out/details1.png"
convert -size 192x192 xc:none "${circle[@]}" -fill none -stroke white -strokewidth 20 \
    -draw "$(chevron '52,116 96,72 140,116')" -resize 48x48 "PNG32:$out/details2.png"
convert -size 192x192 xc:none -fill '#3d3846' -stroke '#3d3846' -strokewidth 12 \
    -draw "stroke-linejoin round polygon 40,68 152,68 96,132" -resize 48x48 "PNG32:$out/details3.png"
convert -size 192x192 xc:none -fill none -stroke '#5e5c64' -strokewidth 32 \
    -draw "stroke-linecap round line 116,116 168,168" -fill '#c0dcf8' -stroke '#3d3846' -strokewidth 16 \
    -draw "circle 80,80 80,24" -fill none -stroke white -strokewidth 12 \
    -draw "stroke-linecap round path 'M 48,68 A 36,36 0 0 1 76,44'" -resize 48x48 "PNG32:$out/search.png"
