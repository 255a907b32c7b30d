// Runs the engine's exFAT scan over a disk made from the input, then walks and reads what it found: the
// boot-sector test, the placing of boot sector copies, the test mounts, the lost partitions and the
// deleted trees all see the input. Input format: see fuzz/fs/scan_fuzz_body.h (scenario byte, 2-byte
// block count, the disk's start).
//
// Seeds: fuzz/fs/exfat/make_seeds.sh.

#include "fuzz/fs/scan_fuzz_body.h"

SALVOR_SCAN_FUZZ_TARGET(ExFAT)
