/*
 * Builds NTFS index blocks and a file record byte by byte in memory and checks what the recovery
 * readers make of them. The index tests describe a block as a list of entry specs, turn it into
 * 4096 bytes, in one test overwrite a field or shorten the view, and compare the entries read back
 * with those expected. Both hand one entry list to successive reads, so a read has to replace what
 * the previous one left. The record test checks that garbage still yields an object, marked
 * invalid, with the source bytes unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs_index.h"
#include "fs/ntfs/ntfs_rcvd.h"
#include "fs/ntfs/ntfs_record.h"

namespace salvor {
namespace {

struct EntrySpec {
    uint64_t mftNo;
    uint16_t sequence;
    uint64_t parent;
    std::string name;  // ASCII
    uint8_t nameSpace = ntfs::kNamespaceWin32;
};

// Writes the low width bytes of v in little-endian order, so 0x28 with width 2 becomes 28 00. The
// at() call throws if a spec outgrows the block.
void put(std::vector<uint8_t>& b, size_t ofs, uint64_t v, int width) {
    for (int k = 0; k < width; ++k) b.at(ofs + k) = static_cast<uint8_t>(v >> (8 * k));
}

// An INDX block of 4096 bytes holding the entries and the last-entry marker (fixups already applied).
std::vector<uint8_t> indexBlock(const std::vector<EntrySpec>& entries, uint64_t vcn = 0) {
    std::vector<uint8_t> b(4096, 0);
    b[0] = 'I', b[1] = 'N', b[2] = 'D', b[3] = 'X';
    put(b, 0x04, 0x28, 2);
    // Nine 2-byte values, one sequence number plus one per 512-byte sector of the 4096, run from
    // 0x28 to 0x3A and so end before the first entry at 0x40.
    put(b, 0x06, 9, 2);
    put(b, 0x10, vcn, 8);
    put(b, 0x18, 0x28, 4);  // first entry at 0x18 + 0x28 = 0x40
    put(b, 0x20, 4096 - 0x18, 4);
    size_t ofs = 0x40;
    for (const EntrySpec& e : entries) {
        const uint32_t keyLen = 0x42 + 2 * static_cast<uint32_t>(e.name.size());
        // The name takes two bytes a character and the entry is rounded up to 8 bytes: "a.txt"
        // gives a key of 0x4C and a length of 0x60, which puts the next entry at 0xA0.
        const uint32_t len = (0x10 + keyLen + 7) & ~7u;
        // A file reference holds the record number in its low 48 bits and the sequence in the top
        // 16.
        put(b, ofs, e.mftNo | (uint64_t{e.sequence} << 48), 8);
        put(b, ofs + 8, len, 2);
        put(b, ofs + 10, keyLen, 2);
        const size_t key = ofs + 0x10;
        put(b, key, e.parent | (uint64_t{1} << 48), 8);
        put(b, key + 0x08, 0x01D0000000000000ull, 8);
        put(b, key + 0x40, e.name.size(), 1);
        put(b, key + 0x41, e.nameSpace, 1);
        for (size_t i = 0; i < e.name.size(); ++i)
            put(b, key + 0x42 + 2 * i, static_cast<uint8_t>(e.name[i]), 2);
        ofs += len;
    }
    // The marker is a bare 0x10-byte entry without a key.
    put(b, ofs + 8, 0x10, 2);
    put(b, ofs + 12, ntfs::kIndexEntryLast, 4);
    // The used size counts from 0x18 and includes the marker, so an empty list gives 0x38.
    put(b, 0x1C, ofs + 0x10 - 0x18, 4);
    return b;
}

std::vector<std::string> names(const std::vector<TDirectoryEntry>& entries) {
    std::vector<std::string> out;
    for (const TDirectoryEntry& e : entries) out.push_back(e.getName());
    return out;
}

TEST(NtfsRcvdIndxBlk, EntriesParentAndNamespaceRules) {
    using V = std::vector<std::string>;
    constexpr uint8_t posix = ntfs::kNamespacePosix, win32 = ntfs::kNamespaceWin32, dos = ntfs::kNamespaceDos,
                      both = ntfs::kNamespaceWin32AndDos;
    struct Case {
        const char* what;
        std::vector<EntrySpec> entries;
        // False does not mean that nothing was kept: the two-parent block is invalid but still
        // yields its first entry.
        bool valid;
        uint64_t parent;
        V kept;
    };
    // Names compete only when number and sequence both match: 70/2 twice leaves one name, while
    // 70/2 and 70/3 leave two.
    const Case cases[] = {
        {"one folder's entries", {{64, 1, 40, "a.txt"}, {65, 1, 40, "b.txt"}}, true, 40, V{"a.txt", "b.txt"}},
        {"two parents: the entries before the other one",
         {{64, 1, 40, "a.txt"}, {65, 1, 41, "b.txt"}, {66, 1, 40, "c.txt"}},
         false,
         40,
         V{"a.txt"}},
        {"only the last-entry marker", {}, false, 0, V{}},
        {"DOS then Win32 keeps Win32",
         {{70, 2, 40, "LONGFI~1.TXT", dos}, {70, 2, 40, "longfilename.txt", win32}},
         true,
         40,
         V{"longfilename.txt"}},
        {"Win32 then DOS keeps Win32",
         {{70, 2, 40, "longfilename.txt", both}, {70, 2, 40, "LONGFI~1.TXT", dos}},
         true,
         40,
         V{"longfilename.txt"}},
        {"POSIX then Win32 keeps POSIX",
         {{70, 2, 40, "Posix", posix}, {70, 2, 40, "posix", win32}},
         true,
         40,
         V{"Posix"}},
        {"same number, another sequence: both",
         {{70, 2, 40, "old", win32}, {70, 3, 40, "new", win32}},
         true,
         40,
         V{"old", "new"}},
        {"dot names are dropped",
         {{5, 5, 40, "."}, {6, 1, 40, ".."}, {71, 1, 40, ".hidden"}, {72, 1, 40, "x"}},
         true,
         40,
         V{"x"}},
    };
    // One list of entries for every block, as the scan reads its candidates: nothing of a block is
    // left in it for the next.
    std::vector<TDirectoryEntry> entries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = indexBlock(c.entries, 7);
        TRcvdIndxBlk blk;
        EXPECT_EQ(blk.read(ByteView(bytes), 12345, entries), c.valid);
        EXPECT_EQ(blk.isValid(), c.valid);
        EXPECT_EQ(blk.getParentMFTNo(), c.parent);
        EXPECT_EQ(names(entries), c.kept);
        EXPECT_EQ(blk.getVCN(), 7u);
        EXPECT_EQ(blk.getDiskOffset(), 12345);
    }
}

TEST(NtfsRcvdIndxBlk, DamagedBlocksAreReadWithinTheirBytes) {
    const auto good = indexBlock({{64, 1, 40, "a.txt"}, {65, 1, 40, "b.txt"}});
    struct Case {
        const char* what;
        size_t ofs;
        uint64_t value;
        int width;
        size_t size;  // of the block handed over
        size_t kept;
    };
    // Offsets refer to the first entry at 0x40: 0x48 is its length, 0x4A its key length.
    // 0xFFFFFFF0 plus 0x18 would wrap to 8 in 32 bits and seem to lie inside the block. The last
    // two rows rewrite the 'I' already there, so only the size changes; 0xC0 ends inside the
    // second entry, which starts at 0xA0.
    const Case cases[] = {
        {"first-entry offset far past the block", 0x18, 0xFFFFFFF0, 4, 4096, 0},
        {"first entry with length 0", 0x48, 0, 2, 4096, 0},
        {"first entry longer than the block", 0x48, 0xFFF0, 2, 4096, 0},
        {"key longer than its entry", 0x4A, 0x400, 2, 4096, 0},
        {"block cut inside the second entry", 0, 'I', 1, 0x40 + 0x60 + 0x20, 1},
        {"a block shorter than its header", 0, 'I', 1, 0x1C, 0},
    };
    std::vector<TDirectoryEntry> entries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = good;
        put(bad, c.ofs, c.value, c.width);
        TRcvdIndxBlk blk;
        // The bytes behind a shortened view are still intact in the vector, so a read past its end
        // would show up as a second entry.
        blk.read(ByteView(bad.data(), c.size), 0, entries);
        EXPECT_EQ(entries.size(), c.kept);
        EXPECT_EQ(blk.isValid(), c.kept > 0);
    }
}

TEST(NtfsRcvdRecord, GarbageGivesAnInvalidRecordAndLeavesTheBytesAlone) {
    // The filler makes the first attribute, at 0x38, claim a length of 0xA5A5A5A5, far beyond the
    // used size of 0x200, although the header fields set below are plausible.
    std::vector<uint8_t> bytes(1024, 0xA5);
    bytes[0] = 'F', bytes[1] = 'I', bytes[2] = 'L', bytes[3] = 'E';
    put(bytes, 0x04, 0x30, 2);
    put(bytes, 0x06, 3, 2);
    put(bytes, 0x14, 0x38, 2);
    put(bytes, 0x18, 0x200, 4);
    put(bytes, 0x1C, 1024, 4);
    const auto before = bytes;
    auto rec = TRcvdRecord::CreateFromMem(ByteView(bytes), nullptr, 4096, TFileRecord::kModeAttributes);
    ASSERT_NE(rec, nullptr);
    EXPECT_FALSE(rec->isValid());
    EXPECT_EQ(bytes, before);
    EXPECT_STREQ(rec->className(), "TRcvdRecord");
}

}  // namespace
}  // namespace salvor
