// Decodes the input as B-tree nodes and catalog records: node 0 as a tree header, the input as a leaf or
// index node of that tree (or, when the header is refused, of a tree whose node size is the input's),
// every record's key and data as catalog and extents keys and records, and the scan's leaf-node test.
// Byte 0 picks the header attributes (variable index keys or not) and a stretch of each node taken as
// read over sectors that failed (zeros by failure), which the node is parsed a second time with.
//
// Seeds: fuzz/fs/hfs/make_seeds.sh (the catalog and extents nodes of the fixture images).

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/byte_view.h"
#include "disk/unreadable_reads.h"
#include "fs/hfs/hfs_layout.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const ByteView input(data + 1, size - 1);
    auto header = hfs::readBTreeHeader(input, nullptr);
    // Without a header the input is one node of its own size.
    const size_t nodeSize = header ? header->nodeSize : std::min<size_t>(input.size(), hfs::kMaxNodeSize);
    if (!header) {
        header.emplace();
        header->maxKeyLength = 516;
    }
    header->attributes = (data[0] & 1) ? hfs::kVariableIndexKeys : 0;
    const size_t unreadFrom = static_cast<size_t>(data[0] >> 1) * 64;
    for (size_t at = 0, n = 0; at + nodeSize <= input.size() && n < 64; at += nodeSize, ++n) {
        const ByteView node = input.sub(at, nodeSize);
        const hfs::NodeDescriptor d = hfs::readNodeDescriptor(node);
        for (const UnreadableBytes& unread :
             {UnreadableBytes(), UnreadableBytes::of({{unreadFrom % nodeSize, 512}}).slice(0, nodeSize)}) {
            const auto records = hfs::readRecords(node, *header, nullptr, unread);
            if (!records) continue;
            for (const hfs::Record& r : *records) {
                (void)hfs::readCatalogKey(r.key, r.keyUnread);
                (void)hfs::readExtentKey(r.key);
                if (auto rec = hfs::readCatalogRecord(r.data))
                    (void)hfs::judgeCatalogRecord(*rec, r.dataUnread);
                (void)hfs::readThreadRecord(r.data);
                if (d.kind == hfs::kIndexNode) (void)hfs::indexChild(r);
            }
        }
    }
    (void)hfs::findCatalogLeaf(input);
    return 0;
}
