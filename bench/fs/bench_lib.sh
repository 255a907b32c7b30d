# Shared by the benchmark scripts (sourced): finding the tools, a private work folder whose mount point is
# unmounted and which is removed at the end (kept with KEEP_WORK=1, for a closer look), and the content
# of the files the listing and save benchmarks write.
#
#   bench_name=NAME; source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
#   need_tools TOOL...; need_fuse WHY; bench_work      (sets work and mnt)

# A tool's full path, also from the sbin folders; empty when it is not installed.
tool() { if command -v "$1" >/dev/null 2>&1; then command -v "$1"; elif [ -x "/usr/sbin/$1" ]; then echo "/usr/sbin/$1"; elif [ -x "/sbin/$1" ]; then echo "/sbin/$1"; fi; }

need_tools() { # TOOL...: exits 2 naming the first one missing
    local t
    for t in "$@"; do
        if [ -z "$(tool "$t")" ]; then
            echo "$bench_name: $t is not installed (scripts/install-deps.sh)" >&2
            exit 2
        fi
    done
}

need_time() { # exits 2 without /usr/bin/time, which tells a program's peak memory
    if [ ! -x /usr/bin/time ]; then
        echo "$bench_name: /usr/bin/time is not installed (apt package time)" >&2
        exit 2
    fi
}

need_plain_build() { # PROGRAM...: exits 2 when one is built with the address sanitizer, whose allocator
    # maps and faults in every large buffer anew: the figures would be the sanitizer's, not the program's
    local p
    for p in "$@"; do
        if ldd "$p" 2>/dev/null | grep -q 'libasan'; then
            echo "$bench_name: $p is built with the address sanitizer; use a build without SALVOR_SANITIZE" >&2
            exit 2
        fi
    done
}

need_fuse() { # WHY: exits 2 when no FUSE mount is possible here
    if [ ! -e /dev/fuse ]; then
        echo "$bench_name: no /dev/fuse here; $1" >&2
        exit 2
    fi
}

# Small figures shared by the benchmarks.
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; } # the middle of numbers, one a line
cold() { sync; echo 3 >/proc/sys/vm/drop_caches; }                             # empties the page cache (root)
now() { date +%s.%N; }

bench_cleanup() {
    if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" 2>/dev/null || fusermount -u "$mnt" 2>/dev/null || true; fi
    if [ -n "${KEEP_WORK:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
bench_work() {
    work=$(mktemp -d)
    mnt="$work/mnt"
    mkdir -p "$mnt"
    trap bench_cleanup EXIT
}

# File n's bytes: a size from n (0 to 12 KiB, one in fifty 64 to 320 KiB), text that differs per file.
# Builtins only: a fork per file would make an image take many minutes. bench_content_setup first.
bench_content_setup() { noise=$(head -c 300000 /dev/urandom | base64 -w 0); }
content() { # N: to standard output
    local n=$1 size
    if ((n % 50 == 0)); then size=$((65536 + (n * 7919) % 262144)); else size=$(((n * 2654435761) % 12289)); fi
    printf '%s' "${noise:$((n % 997)):$size}"
    printf 'file %d\n' "$n"
}
