// Runs the engine's ISO scan over a disk made from the input, then walks and reads what it found: the
// descriptor test and test mount of the lost-volume scan, the directory test, listing and merging of the
// lost-file scan all see the input. Input format: see fuzz/fs/scan_fuzz_body.h (scenario byte, 2-byte
// block count, the disk's start).
//
// Seeds: fuzz/fs/iso/make_seeds.sh (the fixture images' start behind the 3-byte head, and with their
// descriptors zeroed).

#include "fuzz/fs/scan_fuzz_body.h"

SALVOR_SCAN_FUZZ_TARGET(ISO)
