#!/usr/bin/env bash
# Regenerates the committed carving samples of pictures and archives in this folder (fixed seeds).
# Real tools write what they can: ImageMagick (PNG, GIF, BMP, PSD, ICO), zip, gzip, ar, dpkg-deb, lha
# (jlha-utils: one archive per header level) and rpmbuild (rpm).
# Formats no tool here writes are built from their field layouts and named synthetic_*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
export LC_ALL=C TZ=UTC SOURCE_DATE_EPOCH=1700000000
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Pictures.
convert -size 48x32 -seed 1 plasma:fractal -strip png_small.png
convert -size 160x120 -seed 2 plasma:fractal -strip png_large.png
convert -size 40x30 -seed 3 plasma:fractal -colors 2 gif_2colours.gif
convert -size 120x90 -seed 4 plasma:fractal -colors 256 gif_256colours.gif
convert -delay 20 -size 32x24 -seed 5 plasma:fractal -seed 6 plasma:fractal -loop 0 gif_animated.gif
convert -size 30x20 -seed 7 plasma:fractal BMP3:bmp_v3.bmp
convert -size 30x20 -seed 8 plasma:fractal -alpha set BMP:bmp_v5.bmp
convert -size 30x20 -seed 9 plasma:fractal -define bmp:subtype=RGB565 BMP:bmp_bitfields.bmp
convert -size 40x30 -seed 10 plasma:fractal -compress RLE psd_rle.psd
convert -size 40x30 -seed 11 plasma:fractal -compress none psd_raw.psd
convert -size 48x48 -seed 12 plasma:fractal -define icon:auto-resize=16,32,48 ico_sizes.ico

# TIFF in both byte orders, with many strips and compressed, and with camera makers set by exiftool.
convert -size 40x30 -seed 14 plasma:fractal -strip -endian LSB -compress none tiff_le.tif
convert -size 40x30 -seed 15 plasma:fractal -strip -endian MSB -compress none tiff_be.tif
convert -size 40x30 gradient:navy-gold -strip -define tiff:rows-per-strip=4 -compress lzw tiff_strips.tif
cp tiff_le.tif raw_canon.cr2
exiftool -q -overwrite_original -Make=Canon -Model="EOS 5D" raw_canon.cr2
cp tiff_le.tif raw_panasonic.rw2
exiftool -q -overwrite_original -Make=Panasonic -Model=DMC-GH1 raw_panasonic.rw2

# QuickTime and ISO media: one second of test picture and tone, encoded by ffmpeg's own coders.
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
bx=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1 -threads 1)
ff -f lavfi -i testsrc=d=1:s=64x48:r=10 -f lavfi -i sine=f=440:d=1 -c:v mpeg4 -q:v 20 -c:a aac -b:a 16k "${bx[@]}" \
    -f mp4 qt_plain.mp4
ff -f lavfi -i testsrc=d=1:s=64x48:r=10 -c:v mpeg4 -q:v 20 "${bx[@]}" -movflags +faststart -f mp4 qt_faststart.mp4
ff -f lavfi -i testsrc=d=1:s=64x48:r=10 -c:v mpeg4 -q:v 20 "${bx[@]}" -f mov qt_movie.mov
ff -f lavfi -i testsrc=d=1:s=128x96:r=10 -c:v h263 -q:v 20 "${bx[@]}" -f 3gp qt_phone.3gp
ff -f lavfi -i sine=f=440:d=1 -c:a aac -b:a 16k "${bx[@]}" -f ipod qt_audio.m4a
convert -size 32x24 -seed 13 plasma:fractal -strip jp2_picture.jp2

# Archives.
mkdir -p "$tmp/tree/docs"
python3 - "$tmp/tree" <<'PY'
import random, sys
rng = random.Random(22)
words = "carving sample archive member text block data".split()
for name, n in (("docs/readme.txt", 400), ("docs/notes.txt", 900), ("data.bin", 0)):
    with open(sys.argv[1] + "/" + name, "wb") as f:
        if n:
            f.write(" ".join(rng.choice(words) for _ in range(n)).encode())
        else:
            f.write(bytes(rng.randrange(256) for _ in range(3000)))
PY
touch -d @1700000000 "$tmp"/tree/docs/* "$tmp"/tree/data.bin "$tmp/tree/docs" "$tmp/tree"
(cd "$tmp/tree" && zip -q -X -r "$tmp/zip_plain.zip" docs data.bin)
# Written to a pipe: every entry's sizes follow its data in a descriptor.
python3 - "$tmp/tree/docs/notes.txt" <<'PY' | cat >"$tmp/zip_streamed.zip"
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, "w", zipfile.ZIP_DEFLATED) as z:
    info = zipfile.ZipInfo("notes.txt", (2023, 11, 14, 22, 13, 20))
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, open(sys.argv[1], "rb").read())
PY
mv "$tmp/zip_plain.zip" "$tmp/zip_streamed.zip" .
gzip -9 -n -c "$tmp/tree/docs/notes.txt" >gzip_noname.gz
(cd "$tmp/tree/docs" && gzip -9 -c notes.txt >"$tmp/named.gz") && mv "$tmp/named.gz" gzip_named.gz
(cd "$tmp/tree" && rm -f "$tmp/a.ar" && ar rcD "$tmp/a.ar" docs/readme.txt data.bin) && mv "$tmp/a.ar" ar_plain.ar
printf 'int salvorSample(void) { return 22; }\n' >"$tmp/lib.c"
cc -O2 -c -o "$tmp/lib.o" "$tmp/lib.c"
rm -f "$tmp/l.a" && ar rcsD "$tmp/l.a" "$tmp/lib.o" && mv "$tmp/l.a" ar_library.a
mkdir -p "$tmp/pkg/DEBIAN" "$tmp/pkg/usr/share/doc/salvor-sample"
printf 'Package: salvor-sample\nVersion: 1.0\nArchitecture: all\nMaintainer: nobody <nobody@localhost>\nDescription: carving sample\n' >"$tmp/pkg/DEBIAN/control"
cp "$tmp/tree/docs/readme.txt" "$tmp/pkg/usr/share/doc/salvor-sample/"
find "$tmp/pkg" -exec touch -d @1700000000 {} +
dpkg-deb --root-owner-group -Zgzip --build "$tmp/pkg" deb_package.deb >/dev/null

# LHA archives of two members at each header level, and an RPM whose signature header needs padding.
seq -f 'lha member line %05g' 1 3000 >"$tmp/a.txt"
head -c 5000 /dev/zero | tr '\0' 'x' >"$tmp/b.txt"
touch -d @1700000000 "$tmp/a.txt" "$tmp/b.txt"
for level in 0 1 2; do
    rm -f "$tmp/l$level.lzh"
    (cd "$tmp" && lha "a$level" "l$level.lzh" a.txt b.txt >/dev/null)
    mv "$tmp/l$level.lzh" "lha_level$level.lzh"
done
mkdir -p "$tmp/rpm/SPECS"
cat >"$tmp/rpm/SPECS/sample.spec" <<'SPEC'
Name: salvor-sample
Version: 1.0
Release: 1
Summary: A carving sample
License: MIT
BuildArch: noarch
%description
A package with one small text file.
%install
mkdir -p %{buildroot}/usr/share/salvor-sample
seq -f 'rpm payload line %%05g' 1 2000 > %{buildroot}/usr/share/salvor-sample/payload.txt
%files
/usr/share/salvor-sample/payload.txt
SPEC
rpmbuild --define "_topdir $tmp/rpm" --define "_buildhost sample" --define "use_source_date_epoch_as_buildtime 1" \
    -bb "$tmp/rpm/SPECS/sample.spec" >/dev/null 2>&1
mv "$tmp"/rpm/RPMS/noarch/salvor-sample-1.0-1.noarch.rpm rpm_package.rpm

# Synthetic archives built from their field layouts.
python3 - <<'PY'
import random, struct, zlib
rng = random.Random(2022)
payload = bytes(rng.randrange(256) for _ in range(1500))

# RAR 4: marker, archive header, one stored file, end of archive.
def rar_block(btype, flags, body):
    head = struct.pack("<BHH", btype, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head
name = b"payload.bin"
fhead = struct.pack("<IIBIIBBHI", len(payload), len(payload), 0, zlib.crc32(payload), 0, 20, 0x30,
                    len(name), 0x20) + name
rar = b"Rar!\x1A\x07\x00" + rar_block(0x73, 0, bytes(6)) + rar_block(0x74, 0x8000, fhead) + payload
rar += rar_block(0x7B, 0x4000, b"")
open("synthetic_rar4.rar", "wb").write(rar)

# LHA: a level-0, a level-1 and a level-2 member of stored data, closed by a zero byte.
def lha_level0(name, data):
    body = b"-lh0-" + struct.pack("<IIIBB", len(data), len(data), 0, 0x20, 0) + bytes([len(name)]) + name
    body += struct.pack("<H", zlib.crc32(data) & 0xFFFF)
    return bytes([len(body), sum(body) & 0xFF]) + body + data
def lha_level1(name, data):
    ext = struct.pack("<H", 0)  # no extended header
    body = b"-lh0-" + struct.pack("<IIIBB", len(data) + 0, len(data), 0, 0x20, 1) + bytes([len(name)]) + name
    body += struct.pack("<H", zlib.crc32(data) & 0xFFFF) + b"U" + ext
    return bytes([len(body), sum(body) & 0xFF]) + body + data
def lha_level2(name, data):
    ext = struct.pack("<HB", 3 + len(name), 1) + name + struct.pack("<H", 0)
    fixed = b"-lh0-" + struct.pack("<IIIBB", len(data), len(data), 1700000000, 0x20, 2)
    fixed += struct.pack("<H", zlib.crc32(data) & 0xFFFF) + b"U"
    total = 2 + len(fixed) + len(ext)
    return struct.pack("<H", total) + fixed + ext + data
lha = lha_level0(b"a.bin", payload[:300]) + lha_level1(b"b.bin", payload[300:700])
lha += lha_level2(b"c.bin", payload[700:]) + b"\0"
open("synthetic_levels.lzh", "wb").write(lha)

# RPM: lead, a signature header with the size tag and a 5-byte data store (padded to 8), a main header
# and a payload.
main_header = b"\x8E\xAD\xE8\x01" + bytes(4) + struct.pack(">II", 0, 0)
body = main_header + payload[:1000]
lead = struct.pack(">IBBhh66shh16s", 0xEDABEEDB, 3, 0, 0, 1, b"salvor-sample-1.0-1", 1, 5, bytes(16))
store = struct.pack(">I", len(body)) + b"\x01"
sig = b"\x8E\xAD\xE8\x01" + bytes(4) + struct.pack(">II", 2, len(store))
sig += struct.pack(">IIII", 1000, 4, 0, 1) + struct.pack(">IIII", 1007, 2, 4, 1) + store
sig += bytes((-len(sig)) % 8)
open("synthetic_padded.rpm", "wb").write(lead + sig + body)

# Camera raws no tool here writes.
# CRW: byte order, heap offset 26, "HEAPCCDR", heap data, then the root directory of 3 entries and the
# pointer (relative to the heap) that closes the heap, as the file's last 4 bytes.
heap = bytes(rng.randrange(256) for _ in range(40000))
root = 26 + len(heap)
crw = b"II" + struct.pack("<I", 26) + b"HEAPCCDR" + bytes(12) + heap
crw += struct.pack("<H", 3) + bytes(30) + struct.pack("<I", root - 26)
open("synthetic_canon.crw", "wb").write(crw)
# RAF: identifier, format version, camera id, then at 100 the offset and length of the sensor data.
raf = bytearray(b"FUJIFILMCCD-RAW 0201FF129502" + bytes(72))
raf += struct.pack(">II", 160, 1200) + bytes(52) + bytes(rng.randrange(256) for _ in range(1200))
open("synthetic_fuji.raf", "wb").write(bytes(raf))
# MRW: "MRM" block whose length puts the image data at 512, "PRD" block with 8 version bytes, sensor
# 20 x 30 at 12 bits.
mrw = b"\0MRM" + struct.pack(">I", 504) + b"\0PRD" + struct.pack(">I", 24) + b"21810002"
mrw += struct.pack(">HHHHB", 20, 30, 20, 30, 12) + bytes(512 - 33)
mrw += bytes(rng.randrange(256) for _ in range(20 * 30 * 12 // 8))
open("synthetic_minolta.mrw", "wb").write(mrw)
# X3F: header with version 2.1, image data, a section of another version, then the directory ("SECd",
# version 2.0, 2 entries of 12 bytes) and the pointer to it.
x3f = b"FOVb" + struct.pack("<HH", 1, 2) + bytes(rng.randrange(256) for _ in range(700))
x3f += b"SECd" + struct.pack("<I", 0x00010000) + bytes(40)
d = len(x3f)
x3f += b"SECd" + struct.pack("<II", 0x00020000, 2) + bytes(24) + struct.pack("<I", d)
open("synthetic_sigma.x3f", "wb").write(x3f)
PY
ls -l
