// Runs the engine's HFS+ scan over a disk made from the input, then walks and reads what it found: the
// header test with its test mounts (primary and alternate), the lost partition, the catalog leaf test of
// the lost-file scan and the tree it files the records into all see the input. Input format: see
// fuzz/fs/scan_fuzz_body.h (scenario byte, 2-byte block count, the disk's start).
//
// Seeds: fuzz/fs/hfs/make_seeds.sh (the fixture volumes behind the 3-byte head, and with the primary
// header zeroed).

#include "fuzz/fs/scan_fuzz_body.h"

SALVOR_SCAN_FUZZ_TARGET(HFS)
