// The exFAT boot sector checks and the entry-set parser, on sectors and folders of images made by
// mkfs.exfat and filled through exfat-fuse, damaged one field at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/time_stamp.h"
#include "fs/exfat/exfat_fixtures.h"
#include "fs/exfat/exfat_layout.h"

namespace salvor {
namespace {

void poke(std::vector<uint8_t>& bytes, size_t ofs, uint64_t value, int width) {
    for (int k = 0; k < width; ++k)
        bytes[ofs + static_cast<size_t>(k)] = static_cast<uint8_t>(value >> (8 * k));
}

std::vector<uint8_t> bootSector(const std::string& image) {
    std::vector<uint8_t> bytes = test::readFileBytes(image);
    bytes.resize(exfat::kBootSectorSize);
    return bytes;
}

TEST(ExfatBootSector, RefusesDamagedFields) {
    SALVOR_EXFAT_IMAGE(image, "c4k.img");
    const std::vector<uint8_t> good = bootSector(image);
    const auto g = exfat::derive(*exfat::readBootSector(ByteView(good)));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->clusterSize, 4096u);
    EXPECT_EQ(g->volumeBytes, 16u << 20);
    struct Case {
        const char* what;
        size_t ofs;
        uint64_t value;
        int width;
    };
    const Case cases[] = {{"signature", 510, 0x55AA, 2},
                          {"revision 1.1", 104, 0x0101, 2},
                          {"revision 2.0", 104, 0x0200, 2},
                          {"no table", 110, 0, 1},
                          {"three tables", 110, 3, 1},
                          {"256-byte sectors", 108, 8, 1},
                          {"8 KiB sectors", 108, 13, 1},
                          {"64 MiB clusters", 109, 17, 1},
                          {"shift of 255", 109, 255, 1},
                          {"empty volume", 72, 0, 8},
                          {"volume of 2^60 sectors", 72, uint64_t{1} << 60, 8},
                          {"no cluster", 92, 0, 4},
                          {"clusters past the volume's end", 92, 0x00100000, 4},
                          {"table inside the boot region", 80, 12, 4},
                          {"table too short", 84, 1, 4},
                          {"heap inside the table", 88, 30, 4},
                          {"root cluster 1", 96, 1, 4},
                          {"root cluster past the heap", 96, g->clusterCount + 2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = good;
        poke(bad, c.ofs, c.value, c.width);
        std::string why;
        EXPECT_FALSE(exfat::derive(*exfat::readBootSector(ByteView(bad)), &why));
        EXPECT_FALSE(why.empty());
    }
    // Another file system's boot sector is not ours: refused without a reason.
    auto other = good;
    other[3] = 'N';
    std::string why = "x";
    EXPECT_FALSE(exfat::derive(*exfat::readBootSector(ByteView(other)), &why));
    EXPECT_TRUE(why.empty());
    EXPECT_FALSE(exfat::readBootSector(ByteView(good.data(), 511)));
}

TEST(ExfatBootSector, ActiveTableNeedsASecondTable) {
    SALVOR_EXFAT_IMAGE(image, "c4k.img");
    std::vector<uint8_t> b = bootSector(image);
    const auto one = *exfat::derive(*exfat::readBootSector(ByteView(b)));
    // The flag alone names no second table.
    poke(b, 106, 1, 2);
    EXPECT_EQ(exfat::derive(*exfat::readBootSector(ByteView(b)))->fatOfs, one.fatOfs);
    poke(b, 110, 2, 1);
    const auto two = exfat::derive(*exfat::readBootSector(ByteView(b)));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->fatOfs, one.fatOfs + one.fatBytes);
}

// The root folder's first cluster of an image, as bytes.
std::vector<uint8_t> rootCluster(const std::string& image) {
    const std::vector<uint8_t> bytes = test::readFileBytes(image);
    const auto g = exfat::derive(*exfat::readBootSector(ByteView(bytes)));
    if (!g) return {};
    const uint64_t at = *g->clusterOffset(g->rootCluster);
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + g->clusterSize));
}

const exfat::EntrySet* findSet(const exfat::FolderEntries& e, const std::string& name) {
    const auto it = std::find_if(e.sets.begin(), e.sets.end(), [&](const auto& s) { return s.name == name; });
    return it == e.sets.end() ? nullptr : &*it;
}

TEST(ExfatEntrySets, LiveAndDeletedSetsOfARealFolder) {
    SALVOR_EXFAT_IMAGE(image, "c64k.img");
    const std::vector<uint8_t> root = rootCluster(image);
    ASSERT_FALSE(root.empty());
    const exfat::FolderEntries all = exfat::parseFolder(ByteView(root), true);
    EXPECT_TRUE(all.ended);
    EXPECT_EQ(all.refused, 0u);
    EXPECT_EQ(all.label, "SALVOR64K");
    ASSERT_EQ(all.bitmaps.size(), 1u);
    ASSERT_TRUE(all.upcase);
    const exfat::EntrySet* a = findSet(all, "A.BIN");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->dataLength, 5000u);
    EXPECT_FALSE(a->deleted);
    // touch -d '2021-03-04 05:06:07': the odd second is in the 10 ms field.
    EXPECT_EQ(a->modified, 1614834367u);
    const exfat::EntrySet* gone = findSet(all, "gone with a long name.bin");
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->deleted);
    EXPECT_EQ(gone->dataLength, 3000u);
    EXPECT_TRUE(findSet(all, "Trash") && findSet(all, "Trash")->isFolder());
    EXPECT_TRUE(findSet(all, "Größe ñ 名前 long name.txt"));

    const exfat::FolderEntries live = exfat::parseFolder(ByteView(root), false);
    for (const auto& s : live.sets) EXPECT_FALSE(s.deleted) << s.name;
    EXPECT_LT(live.sets.size(), all.sets.size());

    EXPECT_FALSE(a->checksumFailed);

    // One name character changed: the set's checksum fails; the set is listed all the same (its stream
    // entry still says where the data is), marked, and so are the others, unmarked.
    std::vector<uint8_t> bad = root;
    const size_t nameAt = a->offset + 2 * exfat::kEntrySize + 2;
    bad[nameAt] ^= 0x20;
    const exfat::FolderEntries damaged = exfat::parseFolder(ByteView(bad), true);
    EXPECT_EQ(damaged.refused, 0u);
    EXPECT_EQ(damaged.checksumsFailed, 1u);
    EXPECT_EQ(damaged.checksumFailedAt, a->offset);
    EXPECT_EQ(damaged.checksumFailedWhy.rfind("checksum 0x", 0), 0u) << damaged.checksumFailedWhy;
    EXPECT_EQ(damaged.sets.size(), all.sets.size());
    const exfat::EntrySet* renamed = findSet(damaged, "a.BIN");
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(renamed->checksumFailed);
    EXPECT_EQ(renamed->dataLength, a->dataLength);
    EXPECT_EQ(renamed->firstCluster, a->firstCluster);
    for (const auto& s : damaged.sets) EXPECT_EQ(s.checksumFailed, &s == renamed) << s.name;
    // A set broken in its shape is still refused.
    bad = root;
    bad[a->offset + exfat::kEntrySize] = 0xA0;  // the stream entry's type
    EXPECT_EQ(exfat::parseFolder(ByteView(bad), true).refused, 1u);

    // The name length cuts the name: bytes after it in the last name entry are not part of it.
    bad = root;
    const size_t padAt = a->offset + 2 * exfat::kEntrySize + 2 + 2 * a->name.size();
    bad[padAt] = 'X';
    std::vector<uint8_t> set(bad.begin() + static_cast<std::ptrdiff_t>(a->offset),
                             bad.begin() + static_cast<std::ptrdiff_t>(a->offset + 3 * exfat::kEntrySize));
    poke(bad, a->offset + 2, exfat::entrySetChecksum(ByteView(set)), 2);
    const exfat::FolderEntries padded = exfat::parseFolder(ByteView(bad), true);
    EXPECT_TRUE(findSet(padded, "A.BIN"));

    // A folder cut in the middle of a set: the set is refused, nothing is read past the bytes given.
    const exfat::FolderEntries cut =
        exfat::parseFolder(ByteView(root.data(), a->offset + 2 * exfat::kEntrySize), true);
    EXPECT_FALSE(findSet(cut, "A.BIN"));
    EXPECT_FALSE(cut.ended);
}

// Entries of a real folder that came back as zeros from a read that failed, and that the parser is told of:
// they are neither the end mark nor entries, and the sets after them are listed. A set whose stream entry
// lies there is left out (its data is not known), not refused; one whose name entry does is listed with
// "_" for the characters lost, marked, its checksum not tried; a deleted one keeps the name it has up to
// there, marked.
TEST(ExfatEntrySets, BytesThatCouldNotBeReadAreNeitherAnEndNorEntries) {
    SALVOR_EXFAT_IMAGE(image, "c64k.img");
    const std::vector<uint8_t> root = rootCluster(image);
    ASSERT_FALSE(root.empty());
    const exfat::FolderEntries all = exfat::parseFolder(ByteView(root), true);
    const exfat::EntrySet* a = findSet(all, "A.BIN");
    const exfat::EntrySet* big = findSet(all, "big contiguous.bin");
    const exfat::EntrySet* gone = findSet(all, "gone with a long name.bin");
    ASSERT_TRUE(a && big && gone);
    struct Case {
        const char* what;
        uint64_t from;  // the entries that could not be read
        uint64_t entries;
        const char* missing;  // the set left out
        const char* renamed;  // the set's name as listed
        const char* as;
    };
    const Case cases[] = {
        {"A.BIN's whole set", a->offset / 32, 3, "A.BIN", nullptr, nullptr},
        {"A.BIN's stream entry", a->offset / 32 + 1, 1, "A.BIN", nullptr, nullptr},
        {"the second name entry of a live set", big->offset / 32 + 3, 1, nullptr, "big contiguous.bin",
         "big contiguous.___"},
        {"the second name entry of a deleted set", gone->offset / 32 + 3, 1, nullptr,
         "gone with a long name.bin", "gone with a lon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = root;
        const size_t at = static_cast<size_t>(c.from * exfat::kEntrySize);
        const size_t bytes = static_cast<size_t>(c.entries * exfat::kEntrySize);
        std::fill(bad.begin() + static_cast<std::ptrdiff_t>(at),
                  bad.begin() + static_cast<std::ptrdiff_t>(at + bytes), 0);
        // Unknown to the parser, the zeros end the folder there.
        if (std::any_of(all.sets.begin(), all.sets.end(), [&](const auto& s) { return s.offset > at; })) {
            EXPECT_LT(exfat::parseFolder(ByteView(bad), true).sets.size(), all.sets.size() - 1);
        }
        const exfat::FolderEntries e =
            exfat::parseFolder(ByteView(bad), true, UnreadableBytes::of({{at, bytes}}));
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.refused, 0u);
        EXPECT_EQ(e.unreadableEntries, c.entries);
        EXPECT_EQ(e.unreadableSets, c.missing && c.entries == 1 ? 1u : 0u);
        EXPECT_EQ(e.sets.size(), all.sets.size() - (c.missing ? 1 : 0));
        for (const exfat::EntrySet& s : e.sets) {
            SCOPED_TRACE(s.name);
            EXPECT_FALSE(s.checksumFailed);
            const bool renamed = c.as && s.name == c.as;
            EXPECT_EQ(s.partUnreadable, renamed);
            if (!renamed) {
                EXPECT_TRUE(findSet(all, s.name));
                EXPECT_NE(s.name, c.missing ? c.missing : "");
                continue;
            }
            const exfat::EntrySet* was = findSet(all, c.renamed);
            EXPECT_EQ(s.dataLength, was->dataLength);
            EXPECT_EQ(s.firstCluster, was->firstCluster);
            EXPECT_EQ(s.deleted, was->deleted);
        }
        if (c.as) {
            EXPECT_TRUE(findSet(e, c.as));
        }
    }
}

TEST(ExfatEntrySets, Timestamps) {
    // 2020-06-15 12:30:10: date (40 << 9 | 6 << 5 | 15), time (12 << 11 | 30 << 5 | 5).
    const uint32_t ts = uint32_t{(40 << 9) | (6 << 5) | 15} << 16 | ((12 << 11) | (30 << 5) | 5);
    const uint32_t utc = 1592224210;
    struct Case {
        const char* what;
        uint8_t tenMs;
        uint8_t offset;
        uint32_t expected;
    };
    const Case cases[] = {{"UTC", 0, 0x80, utc},
                          {"odd second", 150, 0x80, utc + 1},
                          {"UTC+1", 0, 0x84, utc - 3600},
                          {"UTC-3:30", 0, 0x80 | (128 - 14), utc + 3 * 3600 + 1800},
                          {"no valid offset: local time", 0, 0x04, DosDateTimeToUnix(ts >> 16, ts & 0xFFFF)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exfat::entryTime(ts, c.tenMs, c.offset), c.expected);
    }
    EXPECT_EQ(exfat::entryTime(ts & 0xFFFF, 0, 0x80), 0u);
}

}  // namespace
}  // namespace salvor
