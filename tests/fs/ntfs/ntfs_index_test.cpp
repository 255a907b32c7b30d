/*
 * Checks how a folder's $I30 index becomes a list of children, from whole fixture images down to
 * single entries built by hand. Healthy folders are compared with what fls prints. The damage
 * tests first load a clean image to find where index blocks and attributes lie on disk, then
 * change bytes in a copy and load the folder again through a TestNtfsVolume. The outcome is read
 * from the log lines, the complete and damaged flags and the number of entries left. A LogCapture
 * therefore has to exist before the load it watches.
 */
#include "fs/ntfs/ntfs_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "fs/ntfs/ntfs_fixtures.h"
#include "fs/ntfs/ntfs_record.h"
#include "fs/ntfs/ntfs_test_volume.h"

using namespace salvor;
using namespace salvor::ntfstest;

namespace {

// The live entries `fls` lists in a folder: MFT number and name, without system files and streams.
std::set<std::pair<uint64_t, std::string>> flsFolder(const std::string& image, uint64_t folder) {
    // The exit status is not looked at, so the caller has to make sure that fls is installed; a
    // failed run would just give an empty or short set.
    std::string out;
    runProgram({"fls", "-f", "ntfs", image, std::to_string(folder)}, &out);
    std::set<std::pair<uint64_t, std::string>> entries;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(":\t");
        // fls puts " * " in front of the number of a deleted entry, and such entries are no part
        // of the live index.
        if (colon == std::string::npos || line.find(" * ") != std::string::npos) continue;
        // The number follows the last blank before the colon. In "r/r 70-128-1:\ta.txt" that is
        // "70-128-1", and stoull stops at the first dash, which gives 70.
        const size_t start = line.find_last_of(' ', colon) + 1;
        const uint64_t inode = std::stoull(line.substr(start));
        const std::string name = line.substr(colon + 2);
        // A colon cannot be part of a Win32 name, so here it marks a named stream. $OrphanFiles is
        // a folder fls makes up itself; it has no entry on disk, so the index could never match
        // it.
        if (inode < ntfs::kFirstUserMftNo || name.find(':') != std::string::npos || name == "$OrphanFiles")
            continue;
        entries.emplace(inode, name);
    }
    return entries;
}

// Being a set, the result hides the order of the entries and exact duplicates; a test that cares
// about the count has to look at entries().size() as well.
std::set<std::pair<uint64_t, std::string>> listed(const TAttributeIndexRoot& root) {
    std::set<std::pair<uint64_t, std::string>> entries;
    for (const auto& e : root.entries()) entries.emplace(e->getMFTNo(), e->getName());
    return entries;
}

// One $I30 index entry: child, parent, name and namespace; flags and a sub-node VCN when asked.
std::vector<uint8_t> indexEntry(uint64_t child, uint64_t parent, const std::u16string& name, uint8_t ns,
                                uint32_t flags = 0, uint64_t subVcn = 0) {
    // The key is a $FILE_NAME value: 0x42 fixed bytes and two per UTF-16 unit. Entries are padded
    // to 8 bytes, so "name.txt" has a key of 82 bytes and a length of 16 + 82 = 98, rounded up to
    // 104.
    const size_t keyLength = 0x42 + 2 * name.size();
    size_t length = (0x10 + keyLength + 7) / 8 * 8;
    // The end entry has no key and is just the 16-byte header, or 24 bytes with a sub-node; child,
    // parent and name passed for it do not make it longer.
    if (flags & ntfs::kIndexEntryLast) length = 0x10;
    if (flags & ntfs::kIndexEntryHasSubNode) length += 8;
    std::vector<uint8_t> e(length, 0);
    pokeLE(e, 0, child, 8);
    pokeLE(e, 8, length, 2);
    pokeLE(e, 0x0C, flags, 4);
    if (!(flags & ntfs::kIndexEntryLast)) {
        pokeLE(e, 0x0A, keyLength, 2);
        pokeLE(e, 0x10, parent, 8);
        pokeLE(e, 0x10 + 0x08, 0x01D0000000000000ull + child, 8);  // creation time
        pokeLE(e, 0x10 + 0x40, name.size(), 1);
        pokeLE(e, 0x10 + 0x41, ns, 1);
        for (size_t k = 0; k < name.size(); ++k) pokeLE(e, 0x10 + 0x42 + 2 * k, name[k], 2);
    }
    // The sub-node VCN takes the last 8 bytes of the entry, wherever the key ends. The tests that
    // patch a VCN in an image count back from the entry length in the same way.
    if (flags & ntfs::kIndexEntryHasSubNode) pokeLE(e, length - 8, subVcn, 8);
    return e;
}

// A resident $INDEX_ROOT "$I30" attribute holding the entries.
std::vector<uint8_t> indexRootAttribute(const std::vector<std::vector<uint8_t>>& entries,
                                        uint32_t indexFlags = 0) {
    // The 0x20 bytes are the root header and the node header, 16 bytes each. The first-entry
    // offset written at 0x10 counts from the node header, so 0x10 + 0x10 = 0x20 is where the
    // entries are appended.
    std::vector<uint8_t> value(0x20, 0);
    pokeLE(value, 0x00, ntfs::kAttrFileName, 4);
    pokeLE(value, 0x04, 1, 4);
    pokeLE(value, 0x08, 4096, 4);
    pokeLE(value, 0x0C, 1, 4);
    pokeLE(value, 0x10, 0x10, 4);
    pokeLE(value, 0x1C, indexFlags, 4);
    for (const auto& e : entries) value.insert(value.end(), e.begin(), e.end());
    const std::u16string name = u"$I30";
    // The header takes 0x18 bytes and the four UTF-16 units of the name 8 more, so the value
    // starts at 0x20. A longer name would need this size and the value offset at 0x14 changed
    // together.
    std::vector<uint8_t> attr(0x18 + 8, 0);
    pokeLE(attr, 0x00, ntfs::kAttrIndexRoot, 4);
    pokeLE(attr, 0x09, name.size(), 1);
    pokeLE(attr, 0x0A, 0x18, 2);
    for (size_t k = 0; k < name.size(); ++k) pokeLE(attr, 0x18 + 2 * k, name[k], 2);
    pokeLE(attr, 0x10, value.size(), 4);
    pokeLE(attr, 0x14, 0x20, 2);
    attr.insert(attr.end(), value.begin(), value.end());
    // The total length can be written only now, after the value has been appended.
    pokeLE(attr, 0x04, attr.size(), 4);
    return attr;
}

// Where the INDX blocks of a folder lie in the image.
struct BlockPlace {
    uint64_t vcn;
    uint64_t diskOfs;
};
// Gives the VCN and image offset of each block that has clusters; sparse parts are left out, and a
// folder without an allocation gives an empty list. Only the first cluster of a block is looked
// up, so callers that read on from diskOfs rely on the block being contiguous. The folder's index
// root must be loaded.
std::vector<BlockPlace> indexBlocks(TestNtfsVolume& vol, TFileRecord& folder) {
    std::vector<BlockPlace> blocks;
    TAttribute* alloc = folder.FindAttribute(ntfs::kAttrIndexAllocation, 0, 0, "$I30", false);
    if (!alloc) return blocks;
    const uint32_t C = vol.params().BytesPerClus;
    const uint32_t B = folder.indexRoot()->getBytesPerIndexBlock();
    const uint32_t N = folder.indexRoot()->getClustersPerIndexBlock();
    for (uint64_t k = 0; k * B < alloc->getAllocatedSize(); ++k) {
        int64_t lcn = 0, start = 0;
        uint64_t left = 0;
        uint32_t index = 0;
        // Block k starts k * B bytes into the allocation, which may be inside a cluster. With
        // 4096-byte blocks and 65536-byte clusters, block 3 is in cluster 0 at offset 12288; with
        // 1024-byte clusters it starts cluster 12 at offset 0.
        if (alloc->lookupVCN(k * B / C, lcn, left, start, index) && lcn >= 0)
            blocks.push_back({k * N, static_cast<uint64_t>(lcn) * C + k * B % C});
    }
    return blocks;
}

// A block read and fixed up, as its entries stand.
std::vector<uint8_t> fixedBlock(const std::vector<uint8_t>& image, uint64_t ofs, uint32_t size) {
    // Works on a copy, so the image keeps its on-disk form with the sequence number at the sector
    // ends.
    std::vector<uint8_t> b(image.begin() + static_cast<long>(ofs),
                           image.begin() + static_cast<long>(ofs + size));
    ntfs::applyFixups(b);
    return b;
}

// Writes into a block as it stands after fixups: a byte at a sector's end goes into the fixup array.
void patchBlock(std::vector<uint8_t>& image, uint64_t blockOfs, uint32_t pos, uint64_t value, int width) {
    // The last two bytes of each sector hold the sequence number on disk; the real bytes wait in
    // the array whose offset is at block + 4. Writing to the sector end itself would make the
    // block look torn.
    const uint32_t usa = ByteView(image).le16(blockOfs + 4);
    for (int k = 0; k < width; ++k) {
        const uint32_t p = pos + static_cast<uint32_t>(k);
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * k));
        // Slot 0 of the array is the sequence number, so sector s uses slot s + 1. For p = 1023
        // the sector is 1 and the byte goes to usa + 2 * 2 + 511 - 510 = usa + 5.
        if (p % 512 >= 510)
            image[blockOfs + usa + 2 * (p / 512 + 1) + p % 512 - 510] = byte;
        else
            image[blockOfs + p] = byte;
    }
}

// The entries of a fixed-up block: offset in the block and the parsed entry.
std::vector<std::pair<uint32_t, ntfs::IndexEntry>> blockEntries(const std::vector<uint8_t>& block) {
    // Offsets count from the start of the block, so they can be handed to patchBlock as they are.
    // A refused header gives an empty list, and a refused entry ends the list early. The end entry
    // is included, which makes the list one longer than the number of keyed entries.
    std::vector<std::pair<uint32_t, ntfs::IndexEntry>> list;
    const ByteView v(block);
    const auto h = ntfs::parseIndexBlockHeader(v);
    if (!h) return list;
    uint64_t ofs = ntfs::kIndexBlockNodeOffset + h->firstEntryOffset;
    // The loop moves on by the entry's own length; it cannot stand still, because parseIndexEntry
    // refuses a length of 0.
    while (auto e = ntfs::parseIndexEntry(v, ofs)) {
        list.emplace_back(static_cast<uint32_t>(ofs), *e);
        if (e->isLast()) break;
        ofs += e->length;
    }
    return list;
}

}  // namespace

TEST(NtfsIndex, FolderListingsMatchFls) {
    struct Case {
        const char* image;
        uint64_t folder;
        size_t atLeast;
    };
    // The minimum keeps a case from passing when both sides come out empty. The geometry images
    // cover 512-byte and 65536-byte clusters, where a block spans several clusters or only part of
    // one.
    const Case cases[] = {{"folder.img", 64, 2000},
                          {"folder.img", ntfs::kMftNoRoot, 1},
                          {"frag.img", 64, 700},
                          {"geom_c512.img", ntfs::kMftNoRoot, 2},
                          {"geom_c65536.img", ntfs::kMftNoRoot, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " folder " + std::to_string(c.folder));
        SALVOR_NTFS_IMAGE(path, c.image);
        if (findProgram("fls").empty()) GTEST_SKIP() << "fls is not installed (scripts/install-deps.sh)";
        TestNtfsVolume vol(path);
        auto folder = TFileRecord::CreateFromMFTNo(&vol, c.folder, TFileRecord::kModeBaseRecord);
        ASSERT_TRUE(folder->indexRoot());
        const TAttributeIndexRoot& root = *folder->indexRoot();
        EXPECT_TRUE(root.isIndexLoaded());
        EXPECT_TRUE(root.isIndexComplete());
        EXPECT_FALSE(root.isIndexDamaged());
        EXPECT_GE(root.entries().size(), c.atLeast);
        EXPECT_EQ(listed(root), flsFolder(path, c.folder));
        // Sizes belong to the record's data, not to the index's copy.
        for (size_t k = 0; k < root.entries().size(); k += 97) {
            // Every 97th entry is enough to compare the index with the children's own records:
            // 2000 entries give 21 samples.
            auto child = TFileRecord::CreateFromMFTNo(&vol, root.entries()[k]->getMFTNo(),
                                                      TFileRecord::kModeBaseRecord);
            EXPECT_EQ(child->getParentMFTNo(), c.folder);
            EXPECT_EQ(child->getFileName(), root.entries()[k]->getName());
            // Compares addresses: the lookup has to return the very object held in the list, not
            // an equal one.
            EXPECT_EQ(root.findEntryByMFTNo(child->MFTNo), root.entries()[k].get());
        }
    }
}

// Record 100 has its DOS name first and record 200 has it last, so the choice of name must not
// depend on the order. The system file, the folder's own "." and the entry behind the end marker
// must not be listed.
TEST(NtfsIndex, KeepsOneEntryPerChildWithTheWin32Name) {
    const uint64_t parent = 40;
    const auto attr = indexRootAttribute({
        indexEntry(100, parent, u"LONGFI~1.TXT", ntfs::kNamespaceDos),
        indexEntry(100, parent, u"long file name.txt", ntfs::kNamespaceWin32),
        indexEntry(200, parent, u"both.txt", ntfs::kNamespaceWin32AndDos),
        indexEntry(200, parent, u"BOTH~1.TXT", ntfs::kNamespaceDos),
        indexEntry(3, parent, u"$Volume", ntfs::kNamespaceWin32AndDos),
        indexEntry(parent, parent, u".", ntfs::kNamespaceWin32AndDos),
        indexEntry(300, parent, u"posix", ntfs::kNamespacePosix),
        indexEntry(0, 0, u"", 0, ntfs::kIndexEntryLast),
        indexEntry(400, parent, u"after the end", ntfs::kNamespaceWin32),
    });
    TFileRecord record(nullptr);
    // Set by hand because no volume is behind this record; the loader compares each entry's parent
    // with this number.
    record.MFTNo = parent;
    TAttributeIndexRoot root(ByteView(attr), 0, &record);
    ASSERT_TRUE(root.isValid());
    root.loadIndex(TFileRecord::kModeParseIndexRoot);
    ASSERT_TRUE(root.isIndexLoaded());
    EXPECT_TRUE(root.isIndexComplete());
    const std::set<std::pair<uint64_t, std::string>> expect = {
        {100, "long file name.txt"}, {200, "both.txt"}, {300, "posix"}};
    EXPECT_EQ(listed(root), expect);

    // Entries of another parent are refused.
    TFileRecord other(nullptr);
    other.MFTNo = 41;
    TAttributeIndexRoot wrong(ByteView(attr), 0, &other);
    // Has to be in place before loadIndex, since lines logged earlier are not kept.
    LogCapture log;
    wrong.loadIndex(TFileRecord::kModeParseIndexRoot);
    EXPECT_TRUE(wrong.entries().empty());
    EXPECT_FALSE(wrong.isIndexComplete());
    EXPECT_TRUE(log.has(TLogLevel::Error, "record MFTNo 41 does not match to dirEntry ParentMFTNo 40"));
}

TEST(NtfsIndex, EntriesAreCheckedAgainstTheirNode) {
    const auto good = indexEntry(100, 5, u"name.txt", ntfs::kNamespaceWin32);
    struct Case {
        const char* what;
        size_t ofs;
        uint64_t value;
        int width;
        size_t nodeSize;
        const char* why;
    };
    // A width of 0 leaves the bytes unpatched and a nodeSize of 0 leaves the node uncut. The
    // sub-node case only sets the flag: the entry is 104 bytes long, and 16 + 82 + 8 = 106 no
    // longer fits.
    const Case cases[] = {
        {"length 0", 8, 0, 2, 0, "length 0"},
        {"length past the node", 8, 0x400, 2, 0, "past the node"},
        {"length below the header", 8, 8, 2, 0, "past the node"},
        {"key past the entry", 0x0A, 0x200, 2, 0, "past the entry"},
        {"key shorter than a file name", 0x0A, 0x20, 2, 0, "file name value of 32 bytes"},
        {"node cut inside the header", 0, 0, 0, 12, "cut by the node's end"},
        {"sub-node without room for its VCN", 0x0C, 1, 4, 0, "past the entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = good;
        if (c.width) pokeLE(e, c.ofs, c.value, c.width);
        if (c.nodeSize) e.resize(c.nodeSize);
        std::string why;
        EXPECT_FALSE(ntfs::parseIndexEntry(ByteView(e), 0, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    const auto e = ntfs::parseIndexEntry(ByteView(good), 0);
    ASSERT_TRUE(e && e->key);
    EXPECT_EQ(e->key->name, "name.txt");
    EXPECT_EQ(e->key->parentReference, 5u);
    // A name longer than its value is cut at the value's end.
    auto cut = good;
    // The entry now claims 200 units, or 400 bytes, while the key has only 16 bytes of name. The
    // entry must still be accepted with the readable part of the name.
    pokeLE(cut, 0x10 + 0x40, 200, 1);
    const auto c = ntfs::parseIndexEntry(ByteView(cut), 0);
    ASSERT_TRUE(c && c->key);
    EXPECT_EQ(c->key->name.substr(0, 8), "name.txt");
}

TEST(NtfsIndex, DamagedBlocksKeepTheRestOfTheListing) {
    SALVOR_NTFS_IMAGE(path, "folder.img");
    const auto image = readFile(path);
    std::vector<BlockPlace> blocks;
    uint32_t B = 0;
    std::vector<std::pair<BlockPlace, std::vector<std::pair<uint32_t, ntfs::IndexEntry>>>> withSubNodes,
        leaves;
    std::vector<uint64_t> rootSubNodes;
    {
        // This volume reads the undamaged image and lives only in this scope; the offsets and
        // entries copied out of it are the map for all the damage below.
        TestNtfsVolume vol(image);
        auto folder = TFileRecord::CreateFromMFTNo(&vol, 64, TFileRecord::kModeBaseRecord);
        ASSERT_EQ(folder->indexRoot()->entries().size(), 2000u);
        B = folder->indexRoot()->getBytesPerIndexBlock();
        rootSubNodes = folder->indexRoot()->subNodeVCNs();
        blocks = indexBlocks(vol, *folder);
        for (const BlockPlace& p : blocks) {
            auto entries = blockEntries(fixedBlock(image, p.diskOfs, B));
            // Blocks whose header is refused give no entries and can serve neither as a leaf nor
            // as an inner node.
            if (entries.empty()) continue;
            bool sub = false;
            // One entry with a sub-node makes the block an inner node; a leaf has none.
            for (const auto& [ofs, e] : entries) sub = sub || e.hasSubNode();
            (sub ? withSubNodes : leaves).emplace_back(p, entries);
        }
    }
    ASSERT_GE(leaves.size(), 20u);
    ASSERT_GE(withSubNodes.size(), 1u);  // 2,000 names need a level between the root and the leaves
    const auto& leaf = leaves[3];
    const auto& inner = withSubNodes[0];
    uint32_t innerSubOfs = 0;
    uint16_t innerSubLength = 0;
    for (const auto& [ofs, e] : inner.second)
        if (e.hasSubNode()) {
            // The offset and the length are both kept, because the VCN to patch lies at offset +
            // length - 8.
            innerSubOfs = ofs;
            innerSubLength = e.length;
            break;
        }

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* logged;
        bool complete, damaged;
        size_t fewerAtLeast;  // entries missing from the 2,000 at least
    };
    // Losing a whole leaf costs at least size() - 1 names, as its end entry names no file. The
    // torn block is different: byte 1022 is in the tail of the second sector, so only the sequence
    // number mismatches, and the entries are still listed with the index marked as damaged.
    const Case cases[] = {
        {"entry length 0",
         [&](std::vector<uint8_t>& img) {
             // Offset 8 in an entry is its length. Entry 1 is hit and not entry 0, so the leaf
             // still begins with a good entry.
             patchBlock(img, leaf.first.diskOfs, leaf.second[1].first + 8, 0, 2);
         },
         "has length 0", false, false, 1},
        {"block signature", [&](std::vector<uint8_t>& img) { img[leaf.first.diskOfs] = 'X'; },
         "Bad indexAllocation block signature", false, false, leaf.second.size() - 1},
        {"torn block", [&](std::vector<uint8_t>& img) { img[leaf.first.diskOfs + 1022] ^= 0x5A; },
         "failed its fixup check", true, true, 0},
        {"fixup array past the header",
         [&](std::vector<uint8_t>& img) { pokeLE(img, leaf.first.diskOfs + 4, 0x1F8, 2); }, "refused", false,
         false, leaf.second.size() - 1},
        {"sub-node pointing at its own block",
         [&](std::vector<uint8_t>& img) {
             // Makes the tree loop back on itself; the walk must notice that the block was already
             // visited.
             patchBlock(img, inner.first.diskOfs, innerSubOfs + innerSubLength - 8, inner.first.vcn, 8);
         },
         "twice", false, false, 1},
        {"sub-node past the allocation",
         [&](std::vector<uint8_t>& img) {
             patchBlock(img, inner.first.diskOfs, innerSubOfs + innerSubLength - 8, 0x7FFFFFFFFFFFull, 8);
         },
         "exceeds indexallocation body size", false, false, 1},
        {"sub-node VCN that overflows the block offset",
         [&](std::vector<uint8_t>& img) {
             // This VCN times a cluster size of 2 bytes or more passes 64 bits, so the range check
             // must hold even where the plain product would wrap.
             patchBlock(img, inner.first.diskOfs, innerSubOfs + innerSubLength - 8, 0xFFFFFFFFFFFFFFF0ull, 8);
         },
         "exceeds indexallocation body size", false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so the effects do not add up.
        auto bad = image;
        c.damage(bad);
        TestNtfsVolume vol(bad);
        LogCapture log;
        auto folder = TFileRecord::CreateFromMFTNo(&vol, 64, TFileRecord::kModeBaseRecord);
        ASSERT_TRUE(folder->indexRoot());
        const TAttributeIndexRoot& root = *folder->indexRoot();
        EXPECT_TRUE(log.has(TLogLevel::Debug, c.logged)) << log.all().substr(0, 3000);
        EXPECT_FALSE(log.has(TLogLevel::Warning, "Badly formatted")) << log.all().substr(0, 3000);
        EXPECT_EQ(root.isIndexComplete(), c.complete);
        EXPECT_EQ(root.isIndexDamaged(), c.damaged);
        EXPECT_LE(root.entries().size(), 2000u - c.fewerAtLeast);
        EXPECT_GE(root.entries().size(), 1000u);  // the intact blocks are still listed
    }

    // A chain of leaves, each pointing on to the next from its end entry, runs deeper than the walk goes.
    // The leaves are chained in the order the walk reaches them, so that the chain starts at depth 1.
    std::map<uint64_t, const std::pair<BlockPlace, std::vector<std::pair<uint32_t, ntfs::IndexEntry>>>*>
        byVcn;
    // byVcn and walkOrder point into withSubNodes and leaves; neither vector may grow from here
    // on.
    for (const auto& b : withSubNodes) byVcn[b.first.vcn] = &b;
    for (const auto& b : leaves) byVcn[b.first.vcn] = &b;
    std::vector<const std::pair<BlockPlace, std::vector<std::pair<uint32_t, ntfs::IndexEntry>>>*> walkOrder;
    std::function<void(uint64_t, int)> visit = [&](uint64_t vcn, int depth) {
        // VCNs without a known block are skipped, and the depth limit ends the recursion should
        // the blocks form a loop.
        if (!byVcn.count(vcn) || depth > 8) return;
        const auto* b = byVcn[vcn];
        bool leaf = true;
        for (const auto& [ofs, e] : b->second)
            if (e.hasSubNode()) {
                leaf = false;
                visit(e.subNodeVcn, depth + 1);
            }
        // Leaves are added as they are reached, following the entries of each inner node in order.
        // Linked in another order, a leaf could point at one already walked, and the walk would
        // stop there as a repeat before it got deep enough.
        if (leaf) walkOrder.push_back(b);
    };
    for (const uint64_t vcn : rootSubNodes) visit(vcn, 0);
    ASSERT_GE(walkOrder.size(), 20u);
    auto deep = image;
    // Joins 20 leaves with 19 links, enough to pass the depth limit of 16.
    for (size_t k = 0; k + 1 < 20; ++k) {
        const auto& [place, entries] = *walkOrder[k];
        const uint32_t endOfs = entries.back().first;
        ASSERT_TRUE(entries.back().second.isLast());
        // The end entry grows from 0x10 to 0x18 bytes to take a VCN: first its length, then its
        // flags, then the VCN in the 8 bytes behind the old header.
        patchBlock(deep, place.diskOfs, endOfs + 8, 0x18, 2);
        patchBlock(deep, place.diskOfs, endOfs + 0x0C, ntfs::kIndexEntryLast | ntfs::kIndexEntryHasSubNode,
                   4);
        patchBlock(deep, place.diskOfs, endOfs + 0x10, walkOrder[k + 1]->first.vcn, 8);
    }
    TestNtfsVolume vol(deep);
    LogCapture log;
    auto folder = TFileRecord::CreateFromMFTNo(&vol, 64, TFileRecord::kModeBaseRecord);
    EXPECT_TRUE(log.has(TLogLevel::Error, "reclevel > MaxBTreeDepth (17>16)")) << log.all().substr(0, 3000);
    EXPECT_FALSE(folder->indexRoot()->isIndexComplete());
}

TEST(NtfsIndex, LargeIndexWithoutItsAllocationListsTheRoot) {
    SALVOR_NTFS_IMAGE(path, "folder.img");
    auto image = readFile(path);
    int64_t recOfs = 0;
    uint32_t allocPos = 0;
    size_t rootEntries = 0;
    {
        TestNtfsVolume vol(image);
        // The flags ask for the root and the attributes but not for the blocks, so the count taken
        // here is that of the root alone.
        auto folder = TFileRecord::CreateFromMFTNo(
            &vol, 64, TFileRecord::kModeParseIndexRoot | TFileRecord::kModeAttributes);
        recOfs = folder->Ofs;
        rootEntries = folder->indexRoot()->entries().size();
        allocPos = folder->FindAttribute(ntfs::kAttrIndexAllocation, 0, 0, "$I30", false)->getHeaderPos();
    }
    // Rename the allocation to "$I31".
    const uint64_t at = static_cast<uint64_t>(recOfs) + allocPos;
    const uint16_t nameOfs = ByteView(image).le16(at + 0x0A);
    // The poke writes straight into the image. In the last two bytes of a sector it would hit the
    // sequence number, and the record would fail its fixups instead of losing its allocation.
    ASSERT_LT((allocPos + nameOfs + 6) % 512, 510u);
    // The fourth UTF-16 unit of the name is 6 bytes in. The attribute stays well formed; only the
    // search by name misses it.
    pokeLE(image, at + nameOfs + 6, '1', 2);
    TestNtfsVolume vol(image);
    LogCapture log;
    auto folder = TFileRecord::CreateFromMFTNo(&vol, 64, TFileRecord::kModeBaseRecord);
    EXPECT_TRUE(log.has(TLogLevel::Error, "IndexAllocAttr could not be found! MFTNo=64"));
    EXPECT_FALSE(folder->indexRoot()->isIndexComplete());
    EXPECT_EQ(folder->indexRoot()->entries().size(), rootEntries);
    // Shows that the root holds a small part of the 2000 names, so the equality above cannot come
    // from a full walk.
    EXPECT_LT(rootEntries, 100u);
}

TEST(NtfsIndex, IndexIsLoadedLaterOnRequest) {
    SALVOR_NTFS_IMAGE(path, "folder.img");
    TestNtfsVolume vol(path);
    // Reads the attributes only; the index root object exists but has parsed no entries yet.
    auto folder = TFileRecord::CreateFromMFTNo(&vol, 64, TFileRecord::kModeAttributes);
    TAttributeIndexRoot* root = folder->indexRoot();
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->isIndexLoaded());
    EXPECT_TRUE(root->entries().empty());
    // Loading goes in two steps: this one takes the entries in the root, and loadDirectoryIndex
    // then walks the blocks. Only after the second does the index count as loaded.
    root->loadIndex(TFileRecord::kModeParseIndexRoot);
    EXPECT_FALSE(root->isIndexLoaded());  // the blocks are still to be walked
    const size_t fromRoot = root->entries().size();
    folder->loadDirectoryIndex();
    EXPECT_TRUE(root->isIndexLoaded());
    EXPECT_EQ(root->entries().size(), 2000u);
    EXPECT_GT(root->entries().size(), fromRoot);
    folder->loadDirectoryIndex();  // walked blocks are not walked again
    EXPECT_EQ(root->entries().size(), 2000u);

    // The child is read from its own MFT record, so the lookup has to match a record to the index
    // entry and also report its position in the list.
    auto child =
        TFileRecord::CreateFromMFTNo(&vol, root->entries()[10]->getMFTNo(), TFileRecord::kModeBaseRecord);
    int index = -1;
    EXPECT_EQ(root->findEntryForRecord(child.get(), index), root->entries()[10].get());
    EXPECT_EQ(index, 10);
}
