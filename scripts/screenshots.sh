#!/usr/bin/env bash
# Starts the program under a virtual X server (Xvfb), shows the main window (also with the welcome page's
# picture at the right), every wizard page with a small FAT image opened (made here by mkfs.fat and mtools
# when they are installed), the diagnostics page over it (while its scan runs, with its log), a tile
# chooser, the language window, the volume page's menu, the results of a deleted-file scan of that image
# in the table (with its item menu) and as thumbnails (a folder of pictures also at 1024 x 768), the SMART
# window over the canned data of a failing drive, a disk tool's question and finished box (a refresh of
# the image, and an image of it with blocks that could not be read), the remote recovery window (its
# choice and each side), the RAID dialog over members split from the image and the volume page with the
# set they make, the progress dialog over a scripted operation and the splash, and saves each as a PNG
# into a folder:
#   bash scripts/screenshots.sh [FOLDER] [PROGRAM]
# FOLDER: where the pictures and the program's log go (default build/screenshots).
# PROGRAM: the salvor to run (default: the first one built under build/).
# The program runs with settings, state and runtime folders of its own, which are removed afterwards.
# Exit code 0 when the program ended cleanly and its log holds no ERROR line; 77 without Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/screenshots}
program=${2:-}
if [ -z "$program" ]; then
    for p in build/release/ui/salvor build/asan/ui/salvor build/*/ui/salvor; do
        if [ -x "$p" ]; then program=$p; break; fi
    done
fi
if [ -z "$program" ] || [ ! -x "$program" ]; then
    echo "screenshots: no salvor built (cmake --build BUILD --target salvor)" >&2
    exit 2
fi
if ! command -v xvfb-run >/dev/null; then
    echo "screenshots: xvfb-run is missing (bash scripts/install-deps.sh)" >&2
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config/salvor" "$work/state" "$work/run" "$out"
chmod 700 "$work/run"
rm -f "$out"/*.png
log="$out/salvor_log.txt"

# A settings file of the user's own, as after the first start (the first start of a new user logs
# that it creates one); enciphered like every settings file, by the tool built beside the program.
ini_tool=$(dirname "$program")/../tools/salvor-ini/salvor-ini
if [ -x "$ini_tool" ]; then
    # The save page, the disk-tool and diagnostics tiles and the RAID tile are shown, so that the tour can
    # take their pictures. Device changes (loop devices other programs make meanwhile) are not followed:
    # each would lock the wizard's navigation for some seconds in the middle of the tour.
    printf '[lang]\nlocale=en\n[save]\ndisableSaveDialog=1\n[main]\nvisibleScanDiskTools=1\nvisibleScanDiskDiags=1\nautoRefreshDevices=0\n[thumbnailbrowser]\nenable=1\n[raid]\nenable=1\n' \
        >"$work/user.ini"
    "$ini_tool" -nologfile encipher "$work/user.ini" "$work/config/salvor/salvor.ini" >/dev/null
    # No external signatures: an empty file, as a missing one is logged as an error by every scan.
    : >"$work/config/salvor/extsig.dat"
fi

# A small FAT volume with a few files, two of them deleted (one of the same type as a live one, so that the
# results show a live and a deleted file side by side), for the wizard's pages.
image_args=()
mkfs_fat=$(command -v mkfs.fat || true)
[ -n "$mkfs_fat" ] || { [ -x /usr/sbin/mkfs.fat ] && mkfs_fat=/usr/sbin/mkfs.fat; }
if [ -n "$mkfs_fat" ] && command -v mcopy >/dev/null && command -v mdel >/dev/null; then
    image="$work/photos.img"
    "$mkfs_fat" --invariant -n PHOTOS -C "$image" 4096 >/dev/null
    printf 'holiday notes\n' >"$work/notes.txt"
    printf 'notes of last year\n' >"$work/old notes.txt"
    # A letter in UTF-16 with its byte-order mark, for the file viewer's Unicode view.
    { printf '\xff\xfe'; printf 'Grüße aus Köln – Ωμέγα, Привет\nDear all, the photos are on the stick.\n' |
        iconv -f UTF-8 -t UTF-16LE; } >"$work/letter.txt"
    head -c 20000 /dev/zero | tr '\0' 'x' >"$work/picture.jpg"
    # Three larger files, so that saving what was found shows its percentage between them.
    for n in 1 2 3; do head -c 300000 /dev/urandom >"$work/holiday$n.jpg"; done
    MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$work/notes.txt" "$work/letter.txt" "$work/old notes.txt" "$work/picture.jpg" \
        "$work/holiday1.jpg" "$work/holiday2.jpg" "$work/holiday3.jpg" ::
    MTOOLS_SKIP_CHECK=1 mdel -i "$image" ::picture.jpg "::old notes.txt"
    # Pictures for the thumbnail tab, one of them deleted.
    if command -v convert >/dev/null; then
        for n in 1 2 3 4 5 6; do
            ext=$([ $((n % 2)) = 0 ] && echo png || echo jpg)
            convert -size 160x120 -seed "$n" plasma:fractal "$work/photo$n.$ext"
            MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$work/photo$n.$ext" ::
        done
        MTOOLS_SKIP_CHECK=1 mdel -i "$image" ::photo6.png
        # A folder of pictures that fills more than a screen of thumbnails: some deleted, a small whole PNG
        # (deleted), a tiny one of under 512 bytes, a damaged one and a text.
        mkdir -p "$work/camera"
        # (Gradients: small PNG files, which the carving lists apart from the JPEG files shown above.)
        for n in $(seq 1 30); do
            convert -size 120x90 "gradient:$(printf '#%02x%02x%02x-#%02x%02x%02x' $((n * 37 % 256)) \
                $((n * 91 % 256)) $((n * 53 % 256)) $((255 - n * 29 % 256)) $((n * 17 % 256)) \
                $((255 - n * 71 % 256)))" "$work/camera/$(printf 'img_%02d.png' "$n")"
        done
        convert -size 180x135 'gradient:#204080-#f0c040' "$work/camera/small.png"
        convert -size 32x24 'gradient:#a03020-#30a0f0' "$work/camera/tiny.png"
        head -c 3000 /dev/urandom >"$work/camera/unreadable.jpg"
        printf 'camera notes\n' >"$work/camera/notes.txt"
        MTOOLS_SKIP_CHECK=1 mmd -i "$image" ::Camera
        MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$work"/camera/* ::Camera/
        MTOOLS_SKIP_CHECK=1 mdel -i "$image" ::Camera/img_07.png ::Camera/img_14.png ::Camera/img_21.png \
            ::Camera/small.png
    fi
    image_args=(-screenshotimage "$image")
else
    echo "screenshots: mkfs.fat or mtools missing; the wizard is shown without an image" >&2
fi

# Under AddressSanitizer: the X11 keyboard library hands strndup a buffer without a NUL, which the
# strict string checks report; the leak checker is told about what X11 libraries keep until the end.
status=0
env HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
    XDG_RUNTIME_DIR="$work/run" TMPDIR="$work" LC_ALL=C.UTF-8 \
    LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-qt.supp:print_suppressions=0" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}strict_string_checks=0" \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$program" -screenshots "$out" "${image_args[@]}" -logfile "$log" || status=$?

if [ "$status" -ne 0 ]; then
    echo "screenshots: the program ended with exit code $status" >&2
    exit 1
fi
# The wizard lists the machine's disks; where the machine keeps them closed to the program (a container
# without device access), their open errors are the machine's, not the run's. The tour's saves into
# tour-save-errors and tour-save-damaged fail on purpose, for the pictures of their boxes.
if grep -n "ERROR" "$log" | grep -v -e "Error opening /dev/" -e "disk open error while reading partition table" \
    -e "/tour-save-errors" -e "/tour-save-damaged" >&2; then
    echo "screenshots: the program's log ($log) has ERROR lines" >&2
    exit 1
fi
for name in main_window welcome_right progress_dialog splash language_window chooser gradient_header \
    wizard_media wizard_volume wizard_savevol wizard_scenario wizard_disktools wizard_check disk_viewer \
    file_viewer_hex file_viewer_unicode item_properties scan_report smart_window disktool_confirm disktool_finished remote_choice remote_viewer remote_server \
    overwrite_question save_errors disk_full_question save_damaged \
    options_filetypes options_scanregion options_scanoptions options_advscanoptions options_wipeoptions \
    options_badblockmanage options_logging options_view; do
    if [ ! -s "$out/$name.png" ]; then
        echo "screenshots: $name.png is missing" >&2
        exit 1
    fi
done
# The RAID dialog is shown over members split from the image (alone, and over the main window on a
# screen of 1024 x 768), then the volume page with the set they make and the dialog opened again over
# that set.
if [ ${#image_args[@]} -gt 0 ]; then
    for name in raid_dialog raid_dialog_1024x768 volume_raid raid_details; do
        if [ ! -s "$out/$name.png" ]; then
            echo "screenshots: $name.png is missing" >&2
            exit 1
        fi
    done
fi
# The diagnostics page, reached through the wizard over the image (while its scan runs, paused, at its
# end), and the options dialog its bad-block button opens.
if [ ${#image_args[@]} -gt 0 ]; then
    for name in diagnostics_fat_map diagnostics_running diagnostics_paused diagnostics_finished \
        diagnostics_badblocks_options diagnostics_badblocks_added; do
        if [ ! -s "$out/$name.png" ]; then
            echo "screenshots: $name.png is missing" >&2
            exit 1
        fi
    done
fi
# The folder of pictures, made where ImageMagick is installed, as thumbnails at 1024 x 768.
if [ ${#image_args[@]} -gt 0 ] && command -v convert >/dev/null && [ ! -s "$out/thumbnails_1024x768.png" ]; then
    echo "screenshots: thumbnails_1024x768.png is missing" >&2
    exit 1
fi
# The pop-up menus over the results and the volume page, opened by the right button over the image, and
# the legend of the results' folder pictures.
if [ ${#image_args[@]} -gt 0 ]; then
    for name in results_popup volume_popup results_legend; do
        if [ ! -s "$out/$name.png" ]; then
            echo "screenshots: $name.png is missing" >&2
            exit 1
        fi
    done
fi
# The disk information window.
if [ ! -s "$out/disk_info.png" ]; then
    echo "screenshots: disk_info.png is missing" >&2
    exit 1
fi
echo "screenshots: $(ls "$out"/*.png | wc -l) pictures in $out"
