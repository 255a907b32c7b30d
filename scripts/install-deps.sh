#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Salvor need.
# Idempotent, needs no input; run as root (or through sudo).
set -euo pipefail

packages=(
    # toolchain
    build-essential g++ cmake ninja-build pkg-config git
    # the linker of the test build (lld links its large programs in a third of ld.bfd's time)
    lld
    # the layout of the code (scripts/format.sh)
    clang-format
    # libraries
    libgtest-dev libgmock-dev libfmt-dev zlib1g-dev libjpeg62-turbo-dev libudev-dev
    # content digests (MD5) through libcrypto
    libssl-dev
    # the public-address lookup (HTTP client)
    libcurl4-openssl-dev
    # logind's sleep inhibitor over D-Bus (sd-bus)
    libsystemd-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
    # the completion sound (QSoundEffect)
    qt6-multimedia-dev
    # fuzzing (clang + libFuzzer)
    clang libclang-rt-14-dev
    # test-image tools and the independent oracle
    sleuthkit dosfstools mtools ntfs-3g e2fsprogs exfatprogs exfat-fuse
    xorriso genisoimage gdisk fdisk util-linux coreutils
    # plain HFS volumes (hformat)
    hfsutils
    # the carving test image: files of the carved formats written by real tools
    imagemagick libimage-exiftool-perl groff-base ghostscript ncompress gcab sox default-jdk-headless python3
    # the thumbnail readers' TIFF samples (tiffcp, tiffset)
    libtiff-tools
    # the benchmarks: peak memory (/usr/bin/time -v) and the reads a program makes
    time strace
    # disks with unreadable sectors (a FUSE file) and the peers of the whole-disk tools' benchmarks
    libfuse3-dev fuse3 gddrescue
    # headless GUI tests, and a session in the real window driven by keys (xdotool) without a window manager
    xvfb xauth xdotool
    # video thumbnails (an optional outside program at run time) and the video samples of their tests
    ffmpeg
    # remote recovery: the VNC server that calls out and the listening viewer (outside programs run by
    # the window; its test hands a virtual display over between them)
    x11vnc tigervnc-viewer
    # time-zone rules for the time-stamp tests
    tzdata
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
