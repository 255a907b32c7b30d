// Runs the engine's EXT2/3 scan over a disk made from the input, then walks and reads what it found: the
// superblock test, the test mount of every copy, the partition and volume made from it, the inode sweeps
// of the lost-file and deleted-file scans and the tree they build all see the input. Input format: see
// fuzz/fs/scan_fuzz_body.h (scenario byte, 2-byte block count, the disk's start).
//
// Seeds: fuzz/fs/ext/make_seeds.sh (the first 256 KiB of the fixture images behind the 3-byte head, and
// with the primary superblock zeroed).

#include "fuzz/fs/scan_fuzz_body.h"

SALVOR_SCAN_FUZZ_TARGET(EXT2_3)
