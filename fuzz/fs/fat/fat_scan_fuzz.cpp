// Runs the engine's FAT scan over a disk made from the input, then walks and reads what it found: the
// boot-sector test and test mount, table starts, the folder-block test and parse, the pairing, the rebuild
// and the linking all see the input. Input format: see fuzz/fs/scan_fuzz_body.h (scenario byte, 2-byte
// block count, the disk's start).
//
// Seeds: fuzz/fs/fat/make_seeds.sh (the first 160 KiB of the fixture images behind the 3-byte head, and
// with the boot sector zeroed).

#include "fuzz/fs/scan_fuzz_body.h"

SALVOR_SCAN_FUZZ_TARGET(FAT)
