// Feeds FILE records to the record parser, and their run lists, attribute lists and index allocations
// to the readers. Byte 0 picks the cluster size (512 << (b & 7)) and the record size (bit 3: 4096, else
// 1024), byte 1 the cluster of the $MFT; the rest is the disk: record 0 there is the $MFT through which
// records 1 to 3 and 64 to 66 are read, and the clusters their runs name are read from the same bytes.
// Each record's streams are read whole (up to 1 MiB), its raw EFS backup made, its folder index loaded,
// its clusters classified.
// The disk's first bytes are also parsed as a record found in memory, without a volume.
//
// Seeds: each fixture image from its start to 96 KiB past its $MFT, behind the two head bytes (see
// make_seeds.sh).

#include <cstddef>
#include <cstdint>

#include "fuzz/fs/ntfs/ntfs_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return salvor::fuzz::fuzzFileRecord(data, size);
}
