#pragma once
// NTFS run lists (mapping pairs): where the clusters of a non-resident attribute lie on the volume.
// Pure decoding, no I/O: a run list is decoded once, checked, and then looked up by VCN.

#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_view.h"

namespace salvor::ntfs {

// One run: length clusters from vcn on, at lcn on the volume; lcn -1 for a sparse run (no clusters, the
// data reads as zeros).
struct Run {
    uint64_t vcn = 0;
    uint64_t length = 0;
    int64_t lcn = -1;
    bool sparse() const { return lcn < 0; }
    uint64_t endVcn() const { return vcn + length; }  // one past the last VCN
};

struct RunList {
    std::vector<Run> runs;
    // Bytes of the encoded list that were decoded, the terminating 0 included when it was reached.
    uint32_t byteLength = 0;
    // True when the list ended at its terminator and every run was sound; otherwise the runs before the
    // first bad one are kept and problem says what was wrong with it.
    bool complete = false;
    std::string problem;
};

// Decodes the list in bytes, the first run starting at lowVcn. Each run is a header byte (low nibble:
// bytes of the length, high nibble: bytes of the signed LCN offset from the previous real run) and the
// two numbers. Refused, and the list cut there: fields wider than 8 bytes, a length of 0, an LCN below 0
// or one whose run ends past clusterLimit (the volume's cluster count), VCNs that overflow, and a list
// that runs out of bytes before its terminator. An offset of no bytes, or of value 0, makes a run sparse;
// with zeroOffsetIsReal an offset of value 0 is a real run (the boot file's first run lies at LCN 0).
RunList decodeRunList(ByteView bytes, uint64_t lowVcn, uint64_t clusterLimit = UINT64_MAX,
                      bool zeroOffsetIsReal = false);

// The run holding vcn (runs in VCN order without gaps, as decodeRunList gives them); null when none.
const Run* findRun(const std::vector<Run>& runs, uint64_t vcn);

}  // namespace salvor::ntfs
