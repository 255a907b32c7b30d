#include "disk/block_pass.h"

#include <algorithm>
#include <cstdint>

#include "disk/bad_block_man.h"

namespace salvor {

bool readEveryBlock(TDisk& disk, std::span<uint8_t> out, uint64_t firstBlock, ReadStatus& status) {
    status.clear();
    const uint64_t blockSize = disk.getBlockSize();
    if (blockSize == 0 || out.size() % blockSize != 0) return disk.readBlocks(out, firstBlock, status);
    const uint64_t count = out.size() / blockSize;
    uint64_t cur = firstBlock;
    ReadStatus piece;
    while (cur < firstBlock + count) {
        const bool ok =
            disk.readBlocks(out.subspan(static_cast<size_t>((cur - firstBlock) * blockSize)), cur, piece);
        if (!ok && !piece.gaveUp) return false;
        // The blocks that failed are listed bad; the first zero-filled block that is not is where the
        // read gave up.
        uint64_t resume = UINT64_MAX;
        if (piece.gaveUp) {
            for (const BlockSpan& s : piece.zeroFilled) {
                for (uint64_t b = s.first; b <= s.last && resume == UINT64_MAX; ++b)
                    if (!disk.badBlockMan().isBadBlock(static_cast<int64_t>(b))) resume = b;
                if (resume != UINT64_MAX) break;
            }
        }
        // Done, or no step forward (the disk lists no failures): what this read left stays as it is.
        if (resume == UINT64_MAX || resume <= cur) {
            for (const BlockSpan& s : piece.zeroFilled) status.addZeroFilled(s.first, s.count());
            status.gaveUp = piece.gaveUp;
            return !piece.gaveUp;
        }
        for (const BlockSpan& s : piece.zeroFilled) {
            if (s.first >= resume) break;
            status.addZeroFilled(s.first, std::min(s.last + 1, resume) - s.first);
        }
        cur = resume;
    }
    return true;
}

}  // namespace salvor
