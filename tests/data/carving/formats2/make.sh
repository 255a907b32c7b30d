#!/usr/bin/env bash
# Regenerates the committed carving samples of the media, chunk-container, compound-document and
# database formats (fixed seeds and sources; run by hand, the results are committed).
#   ffmpeg: AVI, MPEG program streams (MPEG-1 and MPEG-2 packs), M2TS, ASF/WMV, FLV, SWF, MXF, RealMedia, Ogg,
#           MP3 (MPEG-1 and MPEG-2 layer III, one with a trailing tag), ADTS AAC (both sync words);
#   sox:    WAV, AIFF;
#   python: compound documents (512- and 4096-byte sectors) and the mail store, database, drawing and
#           table-definition files, written from their published layouts: named synthetic_*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
export LC_ALL=C TZ=UTC
ff() { ffmpeg -hide_banner -loglevel error -y -bitexact "$@"; }
video=(-f lavfi -i testsrc=d=1:s=64x48:r=25)
ff "${video[@]}" -c:v mpeg4 -q:v 10 -flags +bitexact video.avi
ff "${video[@]}" -c:v mpeg1video -f mpeg video_mpeg1.mpg
ff "${video[@]}" -c:v mpeg2video -f vob video_mpeg2.mpg
ff "${video[@]}" -c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1 video.m2ts
ff "${video[@]}" -c:v wmv2 -f asf video.wmv
ff "${video[@]}" -c:v flv1 -f flv video.flv
ff -f lavfi -i testsrc=d=0.4:s=720x576:r=25 -c:v mpeg2video -b:v 300k -f mxf video.mxf
ff "${video[@]}" -c:v rv10 -f rm video.rm
ff "${video[@]}" -c:v flv1 -f swf video.swf
ff -f lavfi -i sine=f=440:d=1 -c:a libvorbis -f ogg sound.ogg
ff -f lavfi -i sine=f=440:d=3:r=44100 -c:a libmp3lame -b:a 128k sound_mpeg1.mp3
ff -f lavfi -i sine=f=330:d=3:r=22050 -c:a libmp3lame -b:a 64k -write_id3v1 1 -id3v2_version 3 sound_mpeg2.mp3
ff -f lavfi -i sine=f=440:d=1 -c:a aac -f adts sound_mpeg4.aac
ff -f lavfi -i sine=f=550:d=1 -c:a aac -f adts -write_mpeg2 1 sound_mpeg2.aac
sox -n -r 8000 -c 1 sound.wav synth 1 sine 440
sox -n -r 8000 -c 1 sound.aiff synth 1 sine 660
python3 make_synthetic.py
