/*
 * Turns an attribute's encoded cluster map into a vector of runs and looks up clusters in it.
 * Decoding carries two running values, the next VCN and the LCN of the last real run, so a list
 * can only be read from its start. A bad run stops the decoding but keeps the runs before it.
 */
#include "fs/ntfs/ntfs_run_list.h"

#include <algorithm>

#include "core/format.h"

namespace salvor::ntfs {

RunList decodeRunList(ByteView bytes, uint64_t lowVcn, uint64_t clusterLimit, bool zeroOffsetIsReal) {
    RunList list;
    uint64_t pos = 0;
    uint64_t vcn = lowVcn;
    int64_t baseLcn = 0;  // start of the last run that was not sparse
    auto cut = [&](std::string why) {
        list.problem = std::move(why);
        // pos still stands at the refused run's header, so byteLength covers just the whole runs
        // before it.
        list.byteLength = static_cast<uint32_t>(std::min<uint64_t>(pos, UINT32_MAX));
        return list;
    };
    for (;;) {
        if (!bytes.has(pos, 1)) return cut("the run list has no end inside its attribute");
        const uint8_t header = bytes.u8(pos);
        if (header == 0) {
            list.byteLength = static_cast<uint32_t>(pos + 1);
            list.complete = true;
            return list;
        }
        const uint32_t lengthBytes = header & 0x0F;
        const uint32_t offsetBytes = header >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8)
            return cut(Format("run header 0x%x at byte %d", header, pos));
        if (!bytes.has(pos + 1, lengthBytes + offsetBytes))
            return cut("the run list has no end inside its attribute");

        uint64_t length = 0;
        for (uint32_t k = 0; k < lengthBytes; ++k) length |= uint64_t{bytes.u8(pos + 1 + k)} << (8 * k);
        int64_t offset = 0;
        if (offsetBytes) {
            uint64_t raw = 0;
            for (uint32_t k = 0; k < offsetBytes; ++k)
                raw |= uint64_t{bytes.u8(pos + 1 + lengthBytes + k)} << (8 * k);
            // The offset is signed, so its top bit is copied upward: the single byte 0xF0 becomes
            // -16. At 8 bytes there is nothing left to fill, and a shift by 64 would be undefined.
            if (offsetBytes < 8 && (raw >> (8 * offsetBytes - 1)) & 1)
                raw |= ~uint64_t{0} << (8 * offsetBytes);
            offset = static_cast<int64_t>(raw);
        }
        if (length == 0) return cut(Format("run of no clusters at byte %d", pos));
        uint64_t endVcn = 0;
        if (!checkedAdd(vcn, length, endVcn) || endVcn > static_cast<uint64_t>(INT64_MAX))
            return cut(Format("run at byte %d passes the largest VCN", pos));

        Run run;
        run.vcn = vcn;
        run.length = length;
        if (offsetBytes != 0 && (offset != 0 || zeroOffsetIsReal)) {
            int64_t lcn = 0;
            if (!checkedAdd(baseLcn, offset, lcn) || lcn < 0)
                return cut(Format("run at byte %d starts before the volume", pos));
            uint64_t end = 0;
            // A run may end exactly at clusterLimit: with 100 clusters, LCN 96 and length 4 pass,
            // length 5 does not.
            if (!checkedAdd(static_cast<uint64_t>(lcn), length, end) || end > clusterLimit)
                return cut(Format("run at byte %d (LCN %d, %d clusters) ends past the volume's %d clusters",
                                  pos, lcn, length, clusterLimit));
            run.lcn = lcn;
            baseLcn = lcn;
        }
        list.runs.push_back(run);
        vcn = endVcn;
        pos += 1 + lengthBytes + offsetBytes;
    }
}

const Run* findRun(const std::vector<Run>& runs, uint64_t vcn) {
    // Finds the first run that starts after vcn, then steps back one. With runs at VCN 0 (8
    // clusters) and 8 (4 clusters), VCN 9 gives the second and VCN 12 gives null.
    auto it =
        std::upper_bound(runs.begin(), runs.end(), vcn, [](uint64_t v, const Run& r) { return v < r.vcn; });
    if (it == runs.begin()) return nullptr;
    --it;
    return vcn < it->endVcn() ? &*it : nullptr;
}

}  // namespace salvor::ntfs
