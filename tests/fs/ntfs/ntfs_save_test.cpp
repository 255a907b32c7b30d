// Saving NTFS volumes through the engine's save: every file's content and modification time against The
// Sleuth Kit (tsk_recover, fls), alternate data streams beside their files, encrypted files as raw EFS
// backups with the layout the EFS import reads.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/language.h"
#include "core/time_stamp.h"
#include "disk/cached_disk.h"
#include "disk/image_disk.h"
#include "engine/mounter.h"
#include "engine/recovery_params.h"
#include "engine/save_items.h"
#include "engine/volume_item_list.h"
#include "fs/ntfs/ntfs_efs.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "fs/ntfs/ntfs_index.h"
#include "fs/ntfs/ntfs_item.h"
#include "fs/ntfs/ntfs_test_volume.h"
#include "fs/ntfs/ntfs_volume.h"
#include "platform/target_folder.h"
#include "support/image_guard.h"
#include "support/probe_run.h"

namespace salvor {
namespace {

using namespace ntfstest;

// A folder of its own below the build tree, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = std::string(SALVOR_BINARY_DIR) + "/ntfs-save-XXXXXX";
        fPath = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchFolder() {
        if (fPath.empty()) return;
        std::error_code ec;
        // Saved files may be read-only: make them writable so that they can go.
        for (auto it = std::filesystem::recursive_directory_iterator(fPath, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(fPath, ec);
    }
    const std::string& path() const { return fPath; }
    std::string sub(const std::string& name) const { return fPath + "/" + name; }

private:
    std::string fPath;
};

// Regular files below root by path ("/a/b.txt"), with their bytes.
std::map<std::string, std::vector<uint8_t>> filesBelow(const std::string& root, const std::string& rel = "") {
    std::map<std::string, std::vector<uint8_t>> out;
    DIR* d = ::opendir((root + rel).c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel + "/" + name;
        struct stat st {};
        ::lstat((root + path).c_str(), &st);
        if (S_ISDIR(st.st_mode))
            out.merge(filesBelow(root, path));
        else
            out[path] = readFile(root + path);
    }
    ::closedir(d);
    return out;
}

// Modification times (Unix seconds) of the files in fls's body output, by path: the times of each
// file's $STANDARD_INFORMATION, leaving out file-name copies and named streams.
std::map<std::string, int64_t> flsModificationTimes(const std::string& body) {
    std::map<std::string, int64_t> times;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        size_t start = 0;
        for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
            f.push_back(line.substr(start, bar - start));
        f.push_back(line.substr(start));
        if (f.size() < 11 || f[3].empty() || f[3][0] != 'r') continue;
        const std::string& name = f[1];
        if (name.find(" ($FILE_NAME)") != std::string::npos || name.find(':') != std::string::npos) continue;
        times[name] = std::stoll(f[8]);
    }
    return times;
}

struct SaveResult {
    bool ok = false;
    int32_t errors = 0;
    int32_t efsBackups = 0;
    int32_t streamsNotSaved = 0;
    std::vector<std::string> statusLines;
};

// Mounts the image and saves everything below its root into target through the engine's save.
SaveResult saveWholeVolume(const std::string& image, const std::string& target) {
    SaveResult result;
    TImageDisk disk(image);
    TRecoveryMounter mounter(nullptr);
    TFileSystemType type = TFileSystemType::None;
    std::unique_ptr<TVolume> volume;
    if (!mounter.automount(&disk, true, type, volume) || type != TFileSystemType::NTFS) return result;
    TVolumeItem* root = volume->getRootItem();
    if (!root) return result;
    root->loadChildren();
    TVolumeItemList list;
    for (int32_t i = 0; i < root->getChildCount(true); ++i) list.add(root->getChild(i, true));
    std::vector<uint8_t> buffer(1 << 20);
    TSaveParams params(buffer.data(), static_cast<int32_t>(buffer.size()));
    params.destination = target;
    params.OnItemDone = [&](TVolumeItem*, TGeneralParams&) {
        result.statusLines.push_back(params.itemStatus);
    };
    saveItems(list, params);
    result.ok = !params.cancelled;
    result.errors = params.errorCount;
    result.efsBackups = params.efsBackupCount;
    result.streamsNotSaved = params.streamsNotSaved;
    return result;
}

// The whole volume saved through the engine: the same files with the same bytes as tsk_recover gives,
// each with the modification time of its record, and the named streams beside their files.
TEST(NtfsSave, WholeVolumesMatchTheSleuthKitInContentAndTime) {
    if (findProgram("tsk_recover").empty() || findProgram("fls").empty())
        GTEST_SKIP() << "tsk_recover and fls are not installed (scripts/install-deps.sh)";
    for (const char* name :
         {"geom_c1024.img", "compressed.img", "sparse.img", "ads.img", "folder.img", "frag.img"}) {
        SCOPED_TRACE(name);
        std::string whyNot;
        const std::string image = ntfsImage(name, &whyNot);
        if (image.empty()) {
            std::cout << "[ SKIPPED  ] " << whyNot << "\n";
            continue;
        }
        ScratchFolder scratch;
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_EQ(runProgram({"tsk_recover", "-a", image, scratch.sub("tsk")}), 0);
        std::string body;
        ASSERT_EQ(runProgram({"fls", "-r", "-p", "-m", "/", image}, &body), 0);

        const SaveResult saved = saveWholeVolume(image, scratch.sub("ours"));
        ASSERT_TRUE(saved.ok);
        EXPECT_EQ(saved.errors, 0);
        EXPECT_EQ(saved.streamsNotSaved, 0);

        auto ours = filesBelow(scratch.sub("ours"));
        const auto theirs = filesBelow(scratch.sub("tsk"));
        // Named streams are saved beside their files; tsk_recover leaves them out.
        std::map<std::string, std::vector<uint8_t>> streams;
        for (auto it = ours.begin(); it != ours.end();) {
            if (it->first.find(':') != std::string::npos) {
                streams.insert(*it);
                it = ours.erase(it);
            } else {
                ++it;
            }
        }
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(ours.size(), theirs.size());
        const auto times = flsModificationTimes(body);
        for (const auto& [path, bytes] : theirs) {
            SCOPED_TRACE(path);
            const auto it = ours.find(path);
            ASSERT_NE(it, ours.end());
            EXPECT_TRUE(it->second == bytes);
            struct stat st {};
            ASSERT_EQ(::stat((scratch.sub("ours") + path).c_str(), &st), 0);
            ASSERT_TRUE(times.count(path));
            EXPECT_EQ(st.st_mtime, times.at(path));
        }
        if (std::string(name) == "ads.img") {
            ASSERT_EQ(streams.size(), 14u);
            for (int i = 1; i <= 14; ++i) {
                const std::string stream = "/many.bin:stream_number_" + std::to_string(i);
                ASSERT_TRUE(streams.count(stream)) << stream;
                EXPECT_TRUE(streams.at(stream) == readFile(workFile("ads" + std::to_string(i) + ".bin")))
                    << stream;
            }
        } else {
            EXPECT_TRUE(streams.empty());
        }
    }
}

// frag.bin's runs go back and forth across the volume; the image cut to 10 MiB (of 16) leaves the runs
// above that past the disk's end. The save writes the whole file: those runs' clusters as zeros, named,
// the runs after them as icat gives them from the whole image; it is saved damaged and the exit is 1.
TEST(NtfsSave, RunsPastTheDisksEndCostOnlyTheirClusters) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("icat");
    SALVOR_NEED_TOOL("istat");
    SALVOR_NTFS_IMAGE(path, "frag.img");
    std::string fls, content, layout;
    runProgram({"fls", "-f", "ntfs", path}, &fls);
    const size_t at = fls.find("\tfrag.bin");
    ASSERT_NE(at, std::string::npos);
    const std::string inode = std::to_string(std::stoull(fls.substr(fls.rfind(' ', at) + 1)));
    ASSERT_EQ(runProgram({"icat", "-f", "ntfs", path, inode}, &content), 0);
    ASSERT_EQ(runProgram({"istat", "-f", "ntfs", path, inode}, &layout), 0);
    // The clusters of the unnamed $DATA in file order, as istat lists them (1 KiB clusters).
    std::vector<uint64_t> clusters;
    std::istringstream lines(layout.substr(layout.find("Type: $DATA")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("Type:", 0) != 0) {
        std::istringstream numbers(line);
        for (uint64_t c = 0; numbers >> c;) clusters.push_back(c);
    }
    ASSERT_EQ(clusters.size(), (content.size() + 1023) / 1024);
    constexpr uint64_t kDiskClusters = 10 * 1024;
    std::string expected = content;
    uint64_t zeros = 0;
    for (size_t k = 0; k < clusters.size(); ++k) {
        if (clusters[k] < kDiskClusters) continue;
        const size_t from = k * 1024, n = std::min<size_t>(1024, expected.size() - from);
        std::fill_n(expected.begin() + static_cast<int64_t>(from), n, '\0');
        zeros += n;
    }
    ASSERT_GT(zeros, 0u);
    ASSERT_LT(zeros, expected.size() / 2 + expected.size() / 4);  // and much after them is on the disk

    ScratchFolder folder;
    const std::string cut = folder.sub("cut.img");
    std::filesystem::copy_file(path, cut);
    std::filesystem::resize_file(cut, kDiskClusters * 1024);
    test::ImageGuard guard(cut);
    const test::ProbeHomeRun save =
        test::runProbeIn({"save", cut, "--to", folder.sub("out"), "frag.bin"}, folder.path());
    EXPECT_EQ(save.code, 1);
    EXPECT_NE(save.err.find("saved damaged: " + std::to_string(zeros) + " of its " +
                            std::to_string(content.size()) + " bytes could not be read and are zeros"),
              std::string::npos)
        << save.err;
    const std::vector<uint8_t> saved = readFile(folder.sub("out/frag.bin"));
    EXPECT_TRUE(std::string(saved.begin(), saved.end()) == expected);
}

// A file's content read once, as a save reads it, through the engine's read cache: its whole clusters and
// the sectors its last part lies in (big.bin's 300,000 bytes end 480 bytes into a sector) are read from the
// image around the cache, so that no line of the cache is filled with what is read once and pushes out
// the lines of records and folders; the bytes are the file's.
TEST(NtfsSave, ContentReadOnceFillsNoCacheLine) {
    if (findProgram("icat").empty()) GTEST_SKIP() << "icat is not installed (scripts/install-deps.sh)";
    std::string whyNot;
    const std::string image = ntfsImage("geom_c4096.img", &whyNot);
    if (image.empty()) GTEST_SKIP() << whyNot;
    TImageDisk disk(image);
    TCachedDisk cache(&disk, 1 << 20, 64 * 1024);
    ASSERT_TRUE(cache.open(false));
    TRecoveryMounter mounter(nullptr);
    TFileSystemType type = TFileSystemType::None;
    std::unique_ptr<TVolume> volume;
    ASSERT_TRUE(mounter.automount(&cache, true, type, volume));
    ASSERT_EQ(type, TFileSystemType::NTFS);
    TVolumeItem* root = volume->getRootItem();
    ASSERT_NE(root, nullptr);
    root->loadChildren();
    TVolumeItem* big = nullptr;
    for (int32_t i = 0; i < root->getChildCount(true); ++i)
        if (root->getChild(i, true)->getName() == "big.bin") big = root->getChild(i, true);
    ASSERT_NE(big, nullptr);
    std::string expected;
    ASSERT_EQ(runProgram({"icat", image, std::to_string(big->getID())}, &expected), 0);
    ASSERT_EQ(expected.size(), 300000u);

    cache.invalidate();
    const uint64_t misses = cache.missCount();
    std::vector<uint8_t> bytes(expected.size() + 100, 0xAA);
    {
        ReadOnceScope once;
        size_t got = 0;
        // In pieces of a size that is no whole number of sectors, so that each piece ends inside one.
        while (got < expected.size()) {
            const size_t n = big->readFileAt(
                std::span(bytes).subspan(got, std::min<size_t>(70001, expected.size() - got)), got);
            ASSERT_GT(n, 0u) << got;
            got += n;
        }
    }
    EXPECT_EQ(cache.missCount(), misses) << "a line was filled with the file's bytes";
    bytes.resize(expected.size());
    EXPECT_TRUE(bytes == std::vector<uint8_t>(expected.begin(), expected.end()));
    volume.reset();
    cache.close();
    cache.teardown();
}

// A folder's index blocks lie scattered among its files' data (lost_bigroot.img's root: 700 long names
// written between files). They are read once, as the folder is walked: around the engine's read cache,
// so that no line is filled with the clusters around each block; the bytes are the index's.
TEST(NtfsSave, IndexBlocksFillNoCacheLine) {
    if (findProgram("icat").empty()) GTEST_SKIP() << "icat is not installed (scripts/install-deps.sh)";
    std::string whyNot;
    const std::string image = ntfsImage("lost_bigroot.img", &whyNot);
    if (image.empty()) GTEST_SKIP() << whyNot;
    std::string expected;
    ASSERT_EQ(runProgram({"icat", image, "5-160"}, &expected), 0);
    ASSERT_GT(expected.size(), 4096u);
    TImageDisk disk(image);
    TCachedDisk cache(&disk, 1 << 20, 64 * 1024);
    ASSERT_TRUE(cache.open(false));
    TRecoveryMounter mounter(nullptr);
    TFileSystemType type = TFileSystemType::None;
    std::unique_ptr<TVolume> volume;
    ASSERT_TRUE(mounter.automount(&cache, true, type, volume));
    auto* ntfs = dynamic_cast<TNTFSVolume*>(volume.get());
    ASSERT_NE(ntfs, nullptr);
    cache.invalidate();
    auto root = TFileRecord::CreateFromMFTNo(ntfs, ntfs::kMftNoRoot, TFileRecord::kModeBaseRecord);
    ASSERT_TRUE(root && root->isValid());
    auto* allocation = dynamic_cast<TAttributeIndexAllocation*>(
        root->FindAttribute(ntfs::kAttrIndexAllocation, 0, 0, "$I30", false));
    ASSERT_NE(allocation, nullptr);
    const uint64_t misses = cache.missCount();
    ASSERT_TRUE(allocation->loadBody());
    EXPECT_EQ(cache.missCount(), misses) << "a line was filled with the index's clusters";
    const std::span<uint8_t> body = allocation->body();
    ASSERT_GE(body.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), body.begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    root.reset();
    volume.reset();
    cache.close();
    cache.teardown();
}

// --- encrypted files and streams a target refuses, on an image of their own ---

constexpr uint32_t kSecretBytes = 100000;  // in 25 clusters of 4 KiB: 102,400 allocated
constexpr uint32_t kEfsBytes = 600;
constexpr time_t kOldTime = 981158400;  // 2001-02-03

// secret.bin: 100,000 bytes with an $EFS stream (a $LOGGED_UTILITY_STREAM named "$EFS"), the shape
// of an encrypted file; a file whose name is so long that no stream name fits beside it, with a
// stream; a plain file with a stream; and old.txt, whose record's $STANDARD_INFORMATION keeps the
// source's time of 2001 while its $FILE_NAME has the time of the copy. Made once per test process.
struct EfsImage {
    std::string folder, image, secret, efs, zone, old;
    std::string whyNot;
    ~EfsImage() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

const EfsImage& efsImage() {
    static EfsImage made = [] {
        EfsImage m;
        const std::string folder = ntfsImageFolder() + "/efs-" + std::to_string(::getpid());
        std::filesystem::create_directories(folder);
        m.folder = folder;
        m.old = folder + "/old.txt";
        m.image = folder + "/efs.img";
        m.secret = folder + "/secret.bin";
        m.efs = folder + "/efs.bin";
        m.zone = folder + "/zone.txt";
        for (const char* tool : {"mkntfs", "ntfscp"})
            if (findProgram(tool).empty())
                m.whyNot = std::string(tool) + " is not installed (scripts/install-deps.sh)";
        if (!m.whyNot.empty()) return m;
        std::vector<uint8_t> secret(kSecretBytes), efs(kEfsBytes);
        for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        for (size_t i = 0; i < efs.size(); ++i) efs[i] = static_cast<uint8_t>(0xA0 + i);
        pokeLE(efs, 0, kEfsBytes, 4);  // the $EFS value starts with its own length
        auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        };
        write(m.secret, secret);
        write(m.efs, efs);
        write(m.zone, asBytes("[ZoneTransfer]\nZoneId=3\n"));
        write(m.old, asBytes("old\n"));
        const timespec old[2] = {{kOldTime, 0}, {kOldTime, 0}};
        ::utimensat(AT_FDCWD, m.old.c_str(), old, 0);
        const std::string longName(240, 'n');
        const std::string tmp = m.image + ".tmp";
        // ntfscp [OPTIONS] IMAGE SOURCE NAME
        auto copy = [&](std::vector<std::string> options, const std::string& source,
                        const std::string& name) {
            std::vector<std::string> argv{"ntfscp", "-q"};
            argv.insert(argv.end(), options.begin(), options.end());
            argv.insert(argv.end(), {tmp, source, name});
            return runProgram(argv) == 0;
        };
        std::ofstream(tmp, std::ios::trunc).close();
        const bool ok =
            ::truncate(tmp.c_str(), 16 << 20) == 0 &&
            runProgram({"mkntfs", "-F", "-Q", "-q", "-c", "4096", tmp}) == 0 &&
            copy({}, m.secret, "secret.bin") && copy({"-a", "0x100", "-N", "$EFS"}, m.efs, "secret.bin") &&
            copy({}, m.zone, longName) && copy({"-N", "Zone.Identifier"}, m.zone, longName) &&
            copy({}, m.zone, "plain.txt") && copy({"-N", "Zone.Identifier"}, m.zone, "plain.txt") &&
            copy({"-t"}, m.old, "old.txt") && ::rename(tmp.c_str(), m.image.c_str()) == 0;
        if (!ok) m.whyNot = "mkntfs or ntfscp failed";
        return m;
    }();
    return made;
}

#define SALVOR_EFS_IMAGE(var)                                                                                \
    const EfsImage& var = efsImage();                                                                        \
    if (!var.whyNot.empty()) GTEST_SKIP() << var.whyNot;

// The record of a file in the root folder.
std::unique_ptr<TFileRecord> rootFileRecord(TestNtfsVolume& vol, const std::string& name) {
    auto root = TFileRecord::CreateFromMFTNo(&vol, ntfs::kMftNoRoot, TFileRecord::kModeBaseRecord);
    for (const auto& e : root->indexRoot()->entries())
        if (e->key().name == name)
            return TFileRecord::CreateFromMFTNo(&vol, e->getMFTNo(), TFileRecord::kModeBaseRecord);
    return nullptr;
}
std::unique_ptr<TFileRecord> secretRecord(TestNtfsVolume& vol) {
    return rootFileRecord(vol, "secret.bin");
}

// The backup of a record, collected in memory; empty when it failed.
std::vector<uint8_t> backupOf(TFileRecord& rec) {
    std::vector<uint8_t> b;
    const EfsBackupSink collect = [&](const uint8_t* p, size_t n) {
        b.insert(b.end(), p, p + n);
        return true;
    };
    if (!writeEfsBackup(rec, collect, "backup")) b.clear();
    return b;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t ofs) {
    return ByteView(b).le32(ofs);
}
uint64_t le64(const std::vector<uint8_t>& b, size_t ofs) {
    return ByteView(b).le64(ofs);
}
std::vector<uint8_t> utf16(const std::string& ascii) {
    std::vector<uint8_t> out;
    for (char c : ascii) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
    return out;
}
bool bytesAt(const std::vector<uint8_t>& b, size_t ofs, const std::vector<uint8_t>& want) {
    return ofs + want.size() <= b.size() && std::equal(want.begin(), want.end(), b.begin() + ofs);
}

TEST(NtfsEfs, TheBackupHasTheRawEfsLayout) {
    SALVOR_EFS_IMAGE(m);
    // The image's $DATA marked encrypted, as Windows marks it (ntfs-3g cannot make encrypted files).
    std::vector<uint8_t> bytes = readFile(m.image);
    {
        TestNtfsVolume plain(m.image);
        auto rec = secretRecord(plain);
        ASSERT_TRUE(rec && rec->data());
        const uint64_t flagsOfs = static_cast<uint64_t>(rec->Ofs) + rec->data()->getHeaderPos() + 0x0C;
        ASSERT_NE(flagsOfs % 512, 510u);  // not a sector end, which the fixups own
        bytes.at(flagsOfs + 1) |= 0x40;
    }
    TestNtfsVolume vol(bytes);
    auto rec = secretRecord(vol);
    ASSERT_TRUE(rec && rec->isValid());
    ASSERT_TRUE(rec->data()->isEncrypted());
    // The $EFS stream alone makes the file encrypted.
    EXPECT_NE(rec->getFileAttributes() & ntfs::kFileAttrEncrypted, 0u);
    ASSERT_EQ(rec->getDataSize(), kSecretBytes);
    ASSERT_EQ(rec->getAllocatedDataSize(), 102400u);

    const std::vector<uint8_t> b = backupOf(*rec);
    ASSERT_FALSE(b.empty());
    const std::vector<uint8_t> secret = readFile(m.secret), efs = readFile(m.efs);

    // File header.
    EXPECT_EQ(le32(b, 0), 0x100u);
    EXPECT_TRUE(bytesAt(b, 4, utf16("ROBS")));
    EXPECT_TRUE(bytesAt(b, 12, std::vector<uint8_t>(8, 0)));
    // Stream header of the metadata: 30 bytes, named by the one unit 0x1910.
    EXPECT_EQ(le32(b, 20), 30u);
    EXPECT_TRUE(bytesAt(b, 24, utf16("NTFS")));
    EXPECT_TRUE(bytesAt(b, 32, std::vector<uint8_t>(12, 0)));
    EXPECT_EQ(le32(b, 44), 2u);
    EXPECT_TRUE(bytesAt(b, 48, {0x10, 0x19}));
    // The metadata segment: its header, then the $EFS value.
    EXPECT_EQ(le32(b, 50), kEfsBytes + 16);
    EXPECT_TRUE(bytesAt(b, 54, utf16("GURE")));
    EXPECT_EQ(le32(b, 62), 0u);
    EXPECT_TRUE(bytesAt(b, 66, efs));
    // Stream header of the data: 42 bytes, named "::$DATA".
    size_t at = 66 + kEfsBytes;
    EXPECT_EQ(le32(b, at), 42u);
    EXPECT_TRUE(bytesAt(b, at + 4, utf16("NTFS")));
    EXPECT_EQ(le32(b, at + 24), 14u);
    EXPECT_TRUE(bytesAt(b, at + 28, utf16("::$DATA")));
    at += 42;
    // Two data segments of 65,536 and 36,864 bytes; the second holds 34,464 bytes below the data size.
    struct Segment {
        uint64_t start;
        uint32_t bytes, belowDataSize;
    };
    for (const Segment s : {Segment{0, 65536, 65536}, Segment{65536, 36864, 34464}}) {
        SCOPED_TRACE(s.start);
        ASSERT_LE(at + 470 + s.bytes, b.size());
        EXPECT_EQ(le32(b, at), s.bytes + 470);
        EXPECT_TRUE(bytesAt(b, at + 4, utf16("GURE")));
        EXPECT_EQ(le32(b, at + 12), 0u);
        EXPECT_EQ(le64(b, at + 16), s.start);
        EXPECT_EQ(le32(b, at + 24), 454u);
        EXPECT_EQ(le32(b, at + 28), s.belowDataSize);
        EXPECT_EQ(le32(b, at + 32), s.belowDataSize);
        EXPECT_EQ(le32(b, at + 36), 0x10100000u);
        EXPECT_EQ(le32(b, at + 40), 0x00010109u);
        EXPECT_EQ(le32(b, at + 44), s.bytes);
        EXPECT_TRUE(bytesAt(b, at + 48, std::vector<uint8_t>(470 - 48, 0)));
        // The data as stored, raw clusters past the data size included.
        const size_t inData = std::min<size_t>(s.bytes, secret.size() - s.start);
        EXPECT_TRUE(bytesAt(
            b, at + 470, std::vector<uint8_t>(secret.begin() + s.start, secret.begin() + s.start + inData)));
        at += 470 + s.bytes;
    }
    EXPECT_EQ(at, b.size());

    // A sink that fails ends the backup as a failure.
    int calls = 0;
    EXPECT_FALSE(writeEfsBackup(
        *rec, [&](const uint8_t*, size_t) { return ++calls < 3; }, "x"));
}

TEST(NtfsEfs, RecordsWithoutMetadataOrWithAHugeOneAreRefused) {
    SALVOR_EFS_IMAGE(m);
    TestNtfsVolume vol(m.image);
    auto rec = secretRecord(vol);
    ASSERT_TRUE(rec);
    // Data but no $EFS stream: plain.txt.
    auto plain = rootFileRecord(vol, "plain.txt");
    ASSERT_TRUE(plain && plain->isValid());
    LogCapture log;
    std::vector<uint8_t> b;
    const EfsBackupSink sink = [&](const uint8_t* p, size_t n) {
        b.insert(b.end(), p, p + n);
        return true;
    };
    EXPECT_FALSE(writeEfsBackup(*plain, sink, "plain.txt.$efs"));
    EXPECT_TRUE(log.has(TLogLevel::Error, "AttributeLoggedUtilityStream not found"));
    EXPECT_TRUE(b.empty());

    // An $EFS stream claiming more than $LOGGED_UTILITY_STREAM may hold is not read at all.
    TAttribute* efs = rec->FindAttribute(ntfs::kAttrLoggedUtilityStream, 0, 0, "$EFS", false);
    ASSERT_NE(efs, nullptr);
    std::vector<uint8_t> bytes = readFile(m.image);
    const uint64_t recordOfs = static_cast<uint64_t>(rec->Ofs) + efs->getHeaderPos();
    ASSERT_TRUE(ByteView(bytes).le32(recordOfs) == ntfs::kAttrLoggedUtilityStream);
    pokeLE(bytes, recordOfs + 0x30, 0x7FFFFFFFFFull, 8);  // its data size
    TestNtfsVolume damaged(bytes);
    auto bad = secretRecord(damaged);
    ASSERT_TRUE(bad && bad->isValid());
    b.clear();
    EXPECT_FALSE(writeEfsBackup(*bad, sink, "secret.bin.$efs"));
    EXPECT_TRUE(log.has(TLogLevel::Error, "$EFS stream of"));
    EXPECT_TRUE(b.empty());
}

// Saved through the engine: the encrypted file becomes secret.bin.$efs only, reported as saved as EFS
// backup and never as a plain file; a stream whose name the target refuses is reported as not saved.
TEST(NtfsEfs, TheSaveReportsEncryptedFilesAsEfsBackups) {
    SALVOR_EFS_IMAGE(m);
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    LogCapture log;
    const SaveResult saved = saveWholeVolume(m.image, scratch.path());
    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(saved.errors, 0);
    EXPECT_EQ(saved.efsBackups, 1);
    EXPECT_EQ(saved.streamsNotSaved, 1);

    const auto files = filesBelow(scratch.path());
    EXPECT_FALSE(files.count("/secret.bin"));
    ASSERT_TRUE(files.count("/secret.bin.$efs"));
    TestNtfsVolume vol(m.image);
    auto rec = secretRecord(vol);
    ASSERT_TRUE(rec);
    const std::vector<uint8_t> expected = backupOf(*rec);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(files.at("/secret.bin.$efs") == expected);
    EXPECT_TRUE(log.has(TLogLevel::Warning, "saved as EFS backup"));
    // The long name is saved; its stream name would not fit beside it.
    const std::string longName(240, 'n');
    EXPECT_TRUE(files.count("/" + longName));
    EXPECT_TRUE(log.has(TLogLevel::Warning, "stream Zone.Identifier of"));
    // The status line of each file that ended other than plainly saved, and of no other.
    const std::vector<std::string> status = {
        trFmt("save_savedAsEfsBackup", scratch.sub("secret.bin")),
        trFmt("save_streamNotSaved", "Zone.Identifier", scratch.sub(longName))};
    std::vector<std::string> shown = saved.statusLines;
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> want = status;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(shown, want);
    // The plain file keeps its stream.
    ASSERT_TRUE(files.count("/plain.txt:Zone.Identifier"));
    EXPECT_TRUE(files.at("/plain.txt:Zone.Identifier") == readFile(m.zone));
}

// Times and the read-only attribute come from the record's $STANDARD_INFORMATION, not from the older
// copies in its $FILE_NAME.
TEST(NtfsSave, TimesAndReadOnlyComeFromTheStandardInformation) {
    SALVOR_EFS_IMAGE(m);
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    // plain.txt made read-only in its $STANDARD_INFORMATION only.
    std::vector<uint8_t> bytes = readFile(m.image);
    {
        TestNtfsVolume vol(m.image);
        auto plain = rootFileRecord(vol, "plain.txt");
        ASSERT_TRUE(plain && plain->standardInformation());
        const uint64_t attr =
            static_cast<uint64_t>(plain->Ofs) + plain->standardInformation()->getHeaderPos();
        const uint64_t ofs = attr + ByteView(bytes).le16(attr + 0x14) + 0x20;
        ASSERT_NE(ofs % 512, 510u);
        pokeLE(bytes, ofs, ByteView(bytes).le32(ofs) | 0x01, 4);
        auto old = rootFileRecord(vol, "old.txt");
        ASSERT_TRUE(old && old->fileName());
        ASSERT_NE(FileTimeToUnix(old->fileName()->nameInfo().modificationTime),
                  static_cast<uint32_t>(kOldTime));
    }
    const std::string image = scratch.sub("ro.img");
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const SaveResult saved = saveWholeVolume(image, scratch.sub("out"));
    ASSERT_TRUE(saved.ok);
    struct stat st {};
    ASSERT_EQ(::stat(scratch.sub("out/old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kOldTime);
    ASSERT_EQ(::stat(scratch.sub("out/plain.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(::stat(scratch.sub("out/secret.bin.$efs").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
}

// Outside a save the hooks work on the path they are given; a stream name from the disk stays one
// entry beside the file whatever it holds.
TEST(NtfsSave, StreamNamesFromTheDiskStayBesideTheFile) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    auto folder = TargetFolder::open(scratch.path(), false);
    ASSERT_TRUE(folder);
    struct Case {
        const char* stream;
        const char* made;
    };
    for (const Case c : {Case{"../../escape", "f.txt:.._.._escape"}, Case{"a/b", "f.txt:a_b"},
                         Case{"..", "f.txt:__"}, Case{"", "f.txt:_"}}) {
        SCOPED_TRACE(c.stream);
        UniqueFd fd = folder->createStreamFile("f.txt", c.stream, TargetFolder::Existing::Replace);
        ASSERT_TRUE(fd);
        struct stat st {};
        EXPECT_EQ(::stat(scratch.sub(c.made).c_str(), &st), 0);
    }
    errno = 0;
    EXPECT_FALSE(
        folder->createStreamFile(std::string(250, 'x'), "Zone.Identifier", TargetFolder::Existing::Replace));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(filesBelow(scratch.path()).size(), 4u);
}

}  // namespace
}  // namespace salvor
