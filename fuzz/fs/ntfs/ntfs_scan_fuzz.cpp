// Runs the engine's NTFS scan over a disk made from the input, then walks and reads what it found: the
// boot-sector test and mount, the $MFT bitmap walk of the deleted-file scan, the record and INDX tests of
// the lost-file scan, the pool, the rebuild of folders and the lost-volume search all see the input.
// Input format: see fuzz/fs/scan_fuzz_body.h (scenario byte, 2-byte block count, the disk's start).
//
// Seeds: fuzz/fs/ntfs/make_scan_seeds.sh (small mkntfs images behind the 3-byte head, and with the boot
// sector zeroed).

#include "fuzz/fs/scan_fuzz_body.h"

SALVOR_SCAN_FUZZ_TARGET(NTFS)
