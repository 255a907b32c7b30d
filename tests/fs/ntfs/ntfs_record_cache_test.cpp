// The volume's bounded record cache, and items that keep a summary of their record instead of the record.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "disk/image_disk.h"
#include "engine/mounter.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "fs/ntfs/ntfs_item.h"
#include "fs/ntfs/ntfs_record_cache.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {
namespace {

constexpr uint32_t kMode = TFileRecord::kModeBaseRecord;

TEST(NtfsRecordCache, KeepsTheNewestAndHandsOutRecordsThatOutliveTheirPlace) {
    NtfsRecordCache cache(3);
    std::vector<uint64_t> loaded;
    auto get = [&](uint64_t no, uint32_t mode = kMode) {
        return cache.get(no, mode, [&loaded, no] {
            loaded.push_back(no);
            auto r = std::make_unique<TFileRecord>(nullptr);
            r->MFTNo = no;
            return r;
        });
    };
    const std::shared_ptr<TFileRecord> held = get(1);
    get(2);
    get(3);
    EXPECT_EQ(get(1), held);  // a hit: 1 is the newest again
    get(4);                   // 2, the oldest, goes
    EXPECT_EQ(cache.size(), 3u);
    get(2);  // read again; 3 goes
    get(1);
    get(1, kMode | TFileRecord::kModeQuiet);  // another mode is another record
    EXPECT_EQ(loaded, (std::vector<uint64_t>{1, 2, 3, 4, 2, 1}));
    EXPECT_EQ(cache.reads(), 6u);

    // A failed read keeps nothing and is told to the caller.
    EXPECT_EQ(cache.get(9, kMode, [] { return std::unique_ptr<TFileRecord>(); }), nullptr);
    EXPECT_THROW(
        cache.get(9, kMode, []() -> std::unique_ptr<TFileRecord> { throw std::runtime_error("bad"); }),
        std::runtime_error);
    EXPECT_EQ(cache.size(), 3u);

    // Dropped from the cache, the record stays with whoever holds it.
    cache.drop(2, kMode);
    EXPECT_EQ(cache.size(), 2u);
    get(2);
    EXPECT_EQ(loaded.back(), 2u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(held->MFTNo, 1u);
}

TVolumeItem* childNamed(TVolumeItem& folder, const std::string& name) {
    folder.loadChildren();
    for (int32_t i = 0; i < folder.getChildCount(true); ++i)
        if (TVolumeItem* c = folder.getChild(i, true); c && c->getName() == name) return c;
    return nullptr;
}

std::string readItem(TVolumeItem& item) {
    std::string data(static_cast<size_t>(item.getFileSize()) + 100, '\0');
    size_t done = 0;
    for (size_t n; (n = item.readFileAt({reinterpret_cast<uint8_t*>(data.data()) + done, 4096}, done)) > 0;)
        done += n;
    data.resize(static_cast<size_t>(done));
    return data;
}

// Size and the four times of each file of `fls -m` (its $STANDARD_INFORMATION lines), by path.
struct BodyLine {
    int64_t size;
    uint32_t accessed, modified, changed, created;
};
std::map<std::string, BodyLine> parseBody(const std::string& body) {
    std::map<std::string, BodyLine> out;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '|');) f.push_back(x);
        if (f.size() < 11 || f[1].find(" ($FILE_NAME)") != std::string::npos) continue;
        out[f[1]] = {std::stoll(f[6]), static_cast<uint32_t>(std::stoul(f[7])),
                     static_cast<uint32_t>(std::stoul(f[8])), static_cast<uint32_t>(std::stoul(f[9])),
                     static_cast<uint32_t>(std::stoul(f[10]))};
    }
    return out;
}

// A folder of 2,000 files, far more than the cache holds: every item answers from its summary what
// fls says, reads its content (its record read again), and a listing reads each record once at most.
TEST(NtfsItem, ListsAFolderLargerThanTheRecordCache) {
    SALVOR_NTFS_IMAGE(image, "folder.img");
    SALVOR_ORACLE(body, "fls", "-f", "ntfs", "-r", "-m", "/", image);
    const std::map<std::string, BodyLine> oracle = parseBody(body);
    TImageDisk disk(image);
    TRecoveryMounter mounter(nullptr);
    TFileSystemType type = TFileSystemType::None;
    std::unique_ptr<TVolume> volume;
    ASSERT_TRUE(mounter.automount(&disk, true, type, volume));
    auto* ntfs = dynamic_cast<TNTFSVolume*>(volume.get());
    ASSERT_NE(ntfs, nullptr);
    TVolumeItem* many = childNamed(*ntfs->getRootItem(), "many");
    ASSERT_NE(many, nullptr);
    many->loadChildren();
    const NtfsRecordCache& cache = ntfs->recordCache();
    const int32_t count = many->getChildCount(true);
    ASSERT_EQ(count, 2000);
    ASSERT_GT(static_cast<size_t>(count), cache.capacity());

    auto* first = dynamic_cast<TNTFSVolumeItem*>(many->getChild(0, true));
    ASSERT_NE(first, nullptr);
    const std::shared_ptr<TFileRecord> held = first->record();
    ASSERT_TRUE(held && held->isValid());

    // The listing's columns: at most one record read per item (none where the records were summed up
    // from $MFT read in runs), none for a second look.
    const uint64_t readsBefore = cache.reads();
    uint64_t firstPassReads = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < count; ++i) {
            TVolumeItem* item = many->getChild(i, true);
            const auto it = oracle.find("/many/" + item->getName());
            ASSERT_NE(it, oracle.end()) << item->getName();
            SCOPED_TRACE(item->getName());
            EXPECT_EQ(item->getSize(), it->second.size);
            EXPECT_EQ(item->getDateModified(), it->second.modified);
            EXPECT_EQ(item->getDateCreated(), it->second.created);
            EXPECT_EQ(item->getDateLastAccess(), it->second.accessed);
            EXPECT_EQ(item->getDateLastWrite(), it->second.changed);
            EXPECT_EQ(item->flagsToString(), "");
            EXPECT_NE(item->getFSRefOffset(), 0);
        }
        if (pass == 0) firstPassReads = cache.reads() - readsBefore;
        EXPECT_LE(cache.reads() - readsBefore, static_cast<uint64_t>(count - 1)) << "pass " << pass;
        EXPECT_EQ(cache.reads() - readsBefore, firstPassReads) << "pass " << pass;
        EXPECT_LE(cache.size(), cache.capacity());
    }

    // The content comes through records read again; the cache stays bounded.
    for (int32_t i = 0; i < count; ++i) {
        TVolumeItem* item = many->getChild(i, true);
        const std::string name = item->getName();  // file_with_a_longer_name_00001.txt holds "file 1\n"
        const int n = std::stoi(name.substr(name.rfind('_') + 1));
        EXPECT_EQ(readItem(*item), "file " + std::to_string(n) + "\n") << name;
    }
    EXPECT_LE(cache.size(), cache.capacity());

    // The record held through all of it is whole (a freed one would trip the address sanitizer).
    EXPECT_EQ(held->MFTNo, first->getMFTFileNo());
    EXPECT_EQ(held->getFileName(), first->getName());
    uint64_t ofs = 0;
    uint32_t got = 0;
    std::string data(64, '\0');
    held->readData(ofs, {reinterpret_cast<uint8_t*>(data.data()), data.size()}, got, Decompress::Yes);
    EXPECT_EQ(data.substr(0, got), readItem(*first));
}

}  // namespace
}  // namespace salvor
