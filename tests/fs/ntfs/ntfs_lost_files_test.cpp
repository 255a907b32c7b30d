#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/md5.h"
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "engine/volume_item_stream.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "fs/ntfs/ntfs_record.h"
#include "support/fake_disk.h"
#include "support/image_guard.h"

namespace salvor::ntfstest {
namespace {

struct Row {
    std::string path;
    bool folder = false;
    std::string md5;
};

std::string contentMd5(TVolumeItem& item) {
    TVolumeItemStream stream(&item);
    std::vector<uint8_t> buffer(1 << 16);
    Md5 md5;
    int64_t total = 0;
    for (;;) {
        const int64_t got = stream.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
        if (got <= 0) break;
        md5.update(buffer.data(), static_cast<size_t>(got));
        total += got;
    }
    return total == std::max<int64_t>(stream.getSize(), 0) ? Md5::toHex(md5.finish()) : "read-error";
}

// Every item below the engine's root, with the volume's name as the first path component.
std::vector<Row> listTree(TVolumeItem& root) {
    std::vector<Row> rows;
    struct Pending {
        TVolumeItem* folder;
        std::string path;
        int depth;
    };
    std::vector<Pending> stack{{&root, "", 0}};
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        p.folder->loadChildren();
        for (int32_t i = 0, n = p.folder->getChildCount(true); i < n; ++i) {
            TVolumeItem* child = p.folder->getChild(i, true);
            if (!child) continue;
            Row row{p.path + child->getName(), child->isContainer(), {}};
            if (!row.folder) row.md5 = contentMd5(*child);
            if (row.folder && p.depth < 64) stack.push_back({child, row.path + "/", p.depth + 1});
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

struct ScanResult {
    bool finished = false;
    std::vector<Row> rows;
    size_t volumes = 0;
    // Through salvor-probe: its exit code and standard error.
    int exitCode = -1;
    std::string errors;
};

// The engine's lost-file scan with the NTFS analyser, as the program runs it (on this thread).
ScanResult scanLost(const std::string& image, TRecoveryOptions options = 0) {
    ScanResult result;
    auto manager = CreateDiskManager();
    TDisk* disk = manager->addImageDisk(image, manager->scanPartitionTables);
    if (!disk) return result;
    {
        TRecovery engine;
        engine.setDisk(disk);
        engine.setFileSystems(1u << static_cast<uint32_t>(TFileSystemType::NTFS));
        engine.setScanType(TScanType::scanLostFiles);
        if (options) engine.setOption(true, options);
        result.finished = engine.doScan();
        result.volumes = engine.getVolumeCount();
        if (TVolumeItem* root = engine.getRootItem()) result.rows = listTree(*root);
        engine.setDisk(nullptr);
    }
    manager->clearDisks();
    return result;
}

// path -> md5 of the files of the intact image, as salvor-probe ls lists them.
std::map<std::string, std::string> intactFiles(const std::string& image) {
    std::map<std::string, std::string> files;
    std::string out;
    test::ImageGuard guard(image);
    if (runProgram({SALVOR_PROBE_PATH, "ls", image, "--md5"}, &out) != 0) return files;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string col; std::getline(ls, col, '\t');) f.push_back(col);
        if (f.size() < 6 || f[2] != "r" || f[0].rfind('$', 0) == 0) continue;
        files[f[0]] = f[5];
    }
    return files;
}

// The intact image's files, each found at its own path below some volume with its own content. Other
// items (made-up "MFT %d" folders, older records) may come too.
void expectFilesBack(const ScanResult& scan, const std::map<std::string, std::string>& expected,
                     const std::set<std::string>& skip = {}) {
    ASSERT_TRUE(scan.finished);
    std::set<std::pair<std::string, std::string>> got;
    for (const Row& r : scan.rows) {
        const size_t slash = r.path.find('/');
        if (!r.folder && slash != std::string::npos) got.insert({r.path.substr(slash + 1), r.md5});
    }
    size_t checked = 0;
    for (const auto& [path, md5] : expected) {
        if (skip.count(path)) continue;
        ++checked;
        EXPECT_TRUE(got.count({path, md5})) << path << " with MD5 " << md5 << " not found back";
    }
    EXPECT_GT(checked, 60u);
}

class NtfsLostFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        fSource = ntfsImage("lost_source.img", &whyNot);
        if (fSource.empty()) GTEST_SKIP() << whyNot;
        fExpected = intactFiles(fSource);
        ASSERT_FALSE(fExpected.empty());
    }
    std::string fSource;
    std::map<std::string, std::string> fExpected;
};

TEST_F(NtfsLostFiles, IntactVolumeComesFromItsBootSectorOnce) {
    const ScanResult scan = scanLost(fSource);
    expectFilesBack(scan, fExpected);
    // The backup boot sector in the last sector is the same volume; the copy for lost records holds
    // nothing the MFT does not list.
    EXPECT_EQ(scan.volumes, 1u);
}

TEST_F(NtfsLostFiles, BootSectorAndBackupZeroed) {
    SALVOR_NTFS_IMAGE(image, "lost_nobs.img");
    expectFilesBack(scanLost(image), fExpected);
}

TEST_F(NtfsLostFiles, VolumeAtOneMebibyteWithBootSectorsZeroed) {
    SALVOR_NTFS_IMAGE(image, "lost_mbr.img");
    expectFilesBack(scanLost(image), fExpected);
}

TEST_F(NtfsLostFiles, FormattedAgainWithOtherClusterSize) {
    SALVOR_NTFS_IMAGE(image, "lost_reformat.img");
    // The new format's metadata lands on pad.bin's clusters.
    expectFilesBack(scanLost(image), fExpected, {"pad.bin"});
}

TEST_F(NtfsLostFiles, QuickScanTakesVolumesFromBootSectors) {
    expectFilesBack(scanLost(fSource, roQuickScan), fExpected);
}

// A folder whose record is gone: what was below it comes back below a made-up folder named by its
// number, at the root of the volume for the records the MFT no longer reaches.
TEST_F(NtfsLostFiles, FolderRecordGoneGivesAMadeUpFolder) {
    SALVOR_NTFS_IMAGE(nobs, "lost_nobs.img");
    std::vector<uint8_t> img = readFile(nobs);
    uint64_t deepNo = 0;
    size_t at = 0;
    for (size_t p = 0; p + 1024 <= img.size() && deepNo == 0; p += 1024) {
        if (std::memcmp(&img[p], "FILE", 4) != 0) continue;
        auto rec = TFileRecord::CreateFromMem(ByteView(&img[p], 1024), nullptr, static_cast<int64_t>(p),
                                              TFileRecord::kModeAttributes | TFileRecord::kModeQuiet);
        if (rec->isValid() && rec->getFileName() == "deep" && rec->header()->mftNumber) {
            deepNo = *rec->header()->mftNumber;
            at = p;
        }
    }
    ASSERT_NE(deepNo, 0u);
    std::fill(img.begin() + static_cast<std::ptrdiff_t>(at),
              img.begin() + static_cast<std::ptrdiff_t>(at + 1024), 0);
    const std::string path = ntfsImageFolder() + "/work/lost_orphan.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));

    auto expected = fExpected;
    const auto moved = expected.extract("docs/deep/deeper/notes.bin");
    ASSERT_FALSE(moved.empty());
    expected["MFT " + std::to_string(deepNo) + "/deeper/notes.bin"] = moved.mapped();
    expectFilesBack(scanLost(path), expected, {"pad.bin"});
    ::unlink(path.c_str());
}

// A modification time as salvor-probe lists it (UTC).
std::string listingTime(uint32_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tm {};
    char text[32] = "-";
    if (unixSeconds != 0 && ::gmtime_r(&t, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// A volume rebuilt from its system files lists what the scan parsed already: the listing (sizes, times,
// flags, as the probe shows them) reads no FILE record nor INDX block again, and agrees with the intact
// volume's. The
// engine's cache is cut to a few lines so that every record read again reaches the disk. A file's
// content still comes whole.
TEST_F(NtfsLostFiles, ListingReadsNoRecordTheScanParsed) {
    SALVOR_NTFS_IMAGE(image, "lost_nobs.img");
    const std::vector<uint8_t> bytes = readFile(image);
    ASSERT_EQ(bytes.size() % 512, 0u);
    std::map<std::string, std::string> intact;  // path -> size and modification time
    {
        std::string out;
        test::ImageGuard guard(fSource);
        ASSERT_EQ(runProgram({SALVOR_PROBE_PATH, "ls", fSource}, &out), 0);
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            std::stringstream ls(line);
            for (std::string col; std::getline(ls, col, '\t');) f.push_back(col);
            if (f.size() >= 5 && f[2] == "r") intact[f[0]] = f[1] + " " + f[4];
        }
    }
    ASSERT_FALSE(intact.empty());

    auto disk = makeObject<test::FakeDisk>(bytes.size() / 512);
    disk->setBytes(0, bytes);
    TRecovery engine;
    engine.setCacheSize(disk->getDiskType(), {0x10000, 0x1000});
    ASSERT_TRUE(engine.setDisk(disk.get()));
    engine.setFileSystems(1u << static_cast<uint32_t>(TFileSystemType::NTFS));
    engine.setScanType(TScanType::scanLostFiles);
    ASSERT_TRUE(engine.doScan());
    TVolumeItem* root = engine.getRootItem();
    ASSERT_NE(root, nullptr);
    disk->clearCalls();

    size_t compared = 0;
    TVolumeItem* someFile = nullptr;
    TVolumeItem* manyFolder = nullptr;
    std::vector<std::pair<TVolumeItem*, std::string>> stack{{root, ""}};
    while (!stack.empty()) {
        auto [folder, path] = stack.back();
        stack.pop_back();
        folder->loadChildren();
        for (int32_t i = 0, n = folder->getChildCount(true); i < n; ++i) {
            TVolumeItem* child = folder->getChild(i, true);
            const std::string childPath = path + child->getName();
            const std::string flags = child->flagsToString();
            EXPECT_EQ(flags.find("Damaged"), std::string::npos) << childPath;
            if (child->isContainer()) {
                stack.emplace_back(child, childPath + "/");
                if (childPath.ends_with("docs/many")) manyFolder = child;
                continue;
            }
            const size_t slash = childPath.find('/');
            const auto it = intact.find(childPath.substr(slash + 1));
            if (it == intact.end()) continue;
            EXPECT_EQ(std::to_string(child->getSize()) + " " + listingTime(child->getDateModified()),
                      it->second)
                << childPath;
            ++compared;
            if (childPath.ends_with("docs/report.txt")) someFile = child;
        }
    }
    EXPECT_GT(compared, 60u);
    size_t recordReads = 0, indexReads = 0;
    for (const test::FakeDisk::Call& c : disk->reads())
        for (uint64_t b = c.firstBlock; b < c.firstBlock + c.count && b < bytes.size() / 512; ++b) {
            recordReads += std::memcmp(&bytes[b * 512], "FILE", 4) == 0 ? 1 : 0;
            indexReads += std::memcmp(&bytes[b * 512], "INDX", 4) == 0 ? 1 : 0;
        }
    EXPECT_EQ(recordReads, 0u) << "records read again by the listing";
    EXPECT_EQ(indexReads, 0u) << "index blocks read again by the listing";

    ASSERT_NE(someFile, nullptr);
    EXPECT_EQ(contentMd5(*someFile), fExpected.at("docs/report.txt"));
    // A folder listed again (its index was let go after the first listing) lists the same files.
    ASSERT_NE(manyFolder, nullptr);
    const int32_t listed = manyFolder->getChildCount(true);
    EXPECT_EQ(listed, 60);
    manyFolder->clearChildren();
    manyFolder->loadChildren();
    EXPECT_EQ(manyFolder->getChildCount(true), listed);
    engine.setDisk(nullptr);
}

// A root folder of many entries keeps its index root (for a larger one also its name) in an extension
// record behind an attribute list, which the scan cannot follow before it knows the geometry. The
// volume is still rebuilt from its system files: it comes back under its own label with every file.
TEST(NtfsLostFilesBigRoot, RootBehindAnAttributeListStillRebuildsTheVolume) {
    SALVOR_NTFS_IMAGE(intact, "lost_bigroot.img");
    SALVOR_NTFS_IMAGE(image, "lost_bigroot_nobs.img");
    const std::map<std::string, std::string> expected = intactFiles(intact);
    ASSERT_EQ(expected.size(), 1400u);
    const ScanResult scan = scanLost(image);
    expectFilesBack(scan, expected);
    size_t underLabel = 0;
    for (const Row& r : scan.rows) underLabel += r.path.rfind("bigroot/", 0) == 0 ? 1 : 0;
    EXPECT_EQ(underLabel, expected.size());
}

// One folder record and its first index block copied over and over: every copy names the same number
// and the same parent, which must not make the end of the scan walk all copies for each copy.
TEST_F(NtfsLostFiles, ManyCopiesOfOneFolderEndTheScan) {
    const std::vector<uint8_t> src = readFile(fSource);
    std::vector<uint8_t> folder, block;
    for (size_t p = 0; p + 1024 <= src.size() && folder.empty(); p += 1024) {
        if (std::memcmp(&src[p], "FILE", 4) != 0) continue;
        auto rec = TFileRecord::CreateFromMem(ByteView(&src[p], 1024), nullptr, static_cast<int64_t>(p),
                                              TFileRecord::kModeAttributes | TFileRecord::kModeQuiet);
        if (rec->isValid() && rec->getFileName() == "many") folder.assign(&src[p], &src[p] + 1024);
    }
    for (size_t p = 0; p + 4096 <= src.size() && block.empty(); p += 512)
        if (std::memcmp(&src[p], "INDX", 4) == 0 && src[p + 0x10] == 0 && src.size() > p) {
            const uint64_t parent = src[p + 0x40 + 0x10] | (uint64_t{src[p + 0x40 + 0x11]} << 8);
            if (folder.size() && parent == (folder[0x2C] | (uint64_t{folder[0x2D]} << 8)))
                block.assign(&src[p], &src[p] + 4096);
        }
    ASSERT_FALSE(folder.empty());
    ASSERT_FALSE(block.empty());
    std::vector<uint8_t> img(size_t{32} << 20);
    for (size_t p = 0; p + 8192 <= img.size(); p += 8192) {
        std::copy(block.begin(), block.end(), img.begin() + static_cast<std::ptrdiff_t>(p));
        for (size_t k = 0; k < 4; ++k)
            std::copy(folder.begin(), folder.end(),
                      img.begin() + static_cast<std::ptrdiff_t>(p + 4096 + k * 1024));
    }
    const std::string path = ntfsImageFolder() + "/work/lost_copies.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    EXPECT_TRUE(scanLost(path).finished);
    ::unlink(path.c_str());
}

// Without either boot sector the volume's geometry comes from its own records: each cluster size, and
// 4 KiB sectors with 4 KiB records.
TEST(NtfsLostFilesGeometry, EveryClusterSizeWithoutBootSectors) {
    for (const char* name : {"geom_c512.img", "geom_c1024.img", "geom_c65536.img", "geom_s4096.img"}) {
        SCOPED_TRACE(name);
        SALVOR_NTFS_IMAGE(source, name);
        const auto expected = intactFiles(source);
        ASSERT_EQ(expected.size(), 2u);
        std::vector<uint8_t> img = readFile(source);
        std::fill(img.begin(), img.begin() + 512, 0);
        std::fill(img.end() - 512, img.end(), 0);
        const std::string path = ntfsImageFolder() + "/work/lost_geom.img";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
        const ScanResult scan = scanLost(path);
        ::unlink(path.c_str());
        ASSERT_TRUE(scan.finished);
        for (const auto& [file, md5] : expected) {
            const bool found =
                std::any_of(scan.rows.begin(), scan.rows.end(), [&, &file = file, &md5 = md5](const Row& r) {
                    const size_t slash = r.path.find('/');
                    return slash != std::string::npos && r.path.substr(slash + 1) == file && r.md5 == md5;
                });
            EXPECT_TRUE(found) << file;
        }
    }
}

// --- records the indexes do not lead to ---

std::string md5Of(const std::string& bytes) {
    Md5 md5;
    md5.update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return Md5::toHex(md5.finish());
}

uint64_t le(const std::vector<uint8_t>& b, uint64_t ofs, int width) {
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) v |= uint64_t{b.at(ofs + k)} << (8 * k);
    return v;
}

// The 1 KiB record at byte rec of the image, with the fixups of its sectors undone while `edit` works on
// it and done again after.
void editRecordAt(std::vector<uint8_t>& img, uint64_t rec, const std::function<void(uint64_t rec)>& edit) {
    const uint64_t usa = rec + le(img, rec + 4, 2), count = le(img, rec + 6, 2);
    ASSERT_EQ(count, 3u);
    for (uint64_t i = 1; i < count; ++i)
        for (int k = 0; k < 2; ++k) img.at(rec + i * 512 - 2 + k) = img.at(usa + 2 * i + k);
    edit(rec);
    for (uint64_t i = 1; i < count; ++i)
        for (int k = 0; k < 2; ++k) {
            img.at(usa + 2 * i + k) = img.at(rec + i * 512 - 2 + k);
            img.at(rec + i * 512 - 2 + k) = img.at(usa + k);
        }
}

// Record n of the image's $MFT (1 KiB records, $MFT in one run), as editRecordAt edits it.
void editRecord(std::vector<uint8_t>& img, uint64_t n, const std::function<void(uint64_t rec)>& edit) {
    const uint64_t clus = le(img, 0x0B, 2) * img.at(0x0D);
    editRecordAt(img, le(img, 0x30, 8) * clus + n * 1024, edit);
}

// The first attribute of the type in the record at rec; 0 when there is none.
uint64_t findAttribute(const std::vector<uint8_t>& img, uint64_t rec, uint32_t type) {
    for (uint64_t a = rec + le(img, rec + 0x14, 2); a + 8 <= rec + 1024;) {
        const uint64_t t = le(img, a, 4), len = le(img, a + 4, 4);
        if (t == type) return a;
        if (t == 0xFFFFFFFF || len == 0) break;
        a += len;
    }
    return 0;
}

// Takes the entry of the file name out of the index root of folder record n, as if its index had never
// named the file.
void dropIndexRootEntry(std::vector<uint8_t>& img, uint64_t n, const std::string& name) {
    bool dropped = false;
    editRecord(img, n, [&](uint64_t rec) {
        const uint64_t attr = findAttribute(img, rec, 0x90);
        ASSERT_NE(attr, 0u);
        const uint64_t header = attr + le(img, attr + 0x14, 2) + 0x10;
        const uint64_t used = le(img, header + 4, 4);
        const uint64_t end = header + used;
        for (uint64_t e = header + le(img, header, 4); e < end;) {
            const uint64_t length = le(img, e + 8, 2);
            ASSERT_GE(length, 0x10u);
            if (le(img, e + 12, 4) & 2) break;  // the last entry names nothing
            std::string entryName;
            for (uint64_t k = 0; k < img.at(e + 0x10 + 0x40); ++k)
                entryName += static_cast<char>(img.at(e + 0x10 + 0x42 + 2 * k));
            if (entryName == name) {
                std::copy(img.begin() + static_cast<int64_t>(e + length),
                          img.begin() + static_cast<int64_t>(end), img.begin() + static_cast<int64_t>(e));
                std::fill(img.begin() + static_cast<int64_t>(end - length),
                          img.begin() + static_cast<int64_t>(end), 0);
                pokeLE(img, header + 4, used - length, 4);
                dropped = true;
                break;
            }
            e += length;
        }
    });
    ASSERT_TRUE(dropped) << name;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The rows of files whose path ends in /name, with their content's MD5.
std::set<std::string> md5sOf(const ScanResult& scan, const std::string& name) {
    std::set<std::string> out;
    for (const Row& r : scan.rows)
        if (!r.folder && r.path.size() > name.size() &&
            r.path.compare(r.path.size() - name.size() - 1, std::string::npos, "/" + name) == 0)
            out.insert(r.md5);
    return out;
}

std::string writeWork(const std::string& name, const std::vector<uint8_t>& img) {
    const std::string path = ntfsImageFolder() + "/work/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    return path;
}

void zeroBootSectors(std::vector<uint8_t>& img) {
    std::fill(img.begin(), img.begin() + 512, 0);
    std::fill(img.end() - 512, img.end(), 0);
}

// A record in use that its folder's index leaves out is a file of the volume all the same: The Sleuth Kit
// lists it under its folder, and the lost-file scan, which reads the records themselves, lists it with
// its content below the same folder (the MFT names the folder: the record's reference carries its number
// and sequence number), with the boot sector and without, never below a made-up folder. So does a
// deleted one, whose entry the folder's index lost when it was deleted.
TEST(NtfsLostFilesRecords, ARecordThatNoIndexNamesIsListed) {
    SALVOR_NTFS_IMAGE(intact, "lost_orphan.img");
    SALVOR_ORACLE(folderNo, "ifind", "-n", "test", intact);
    SALVOR_ORACLE(fileNo, "ifind", "-n", "test/1.txt", intact);
    SALVOR_ORACLE(content, "icat", intact, trimmed(fileNo));
    ASSERT_EQ(content.size(), 286671u);
    std::vector<uint8_t> img = readFile(intact);
    dropIndexRootEntry(img, std::stoull(folderNo), "1.txt");
    struct Case {
        const char* what;
        bool bootSector;
        bool freed;  // the record no longer in use
    };
    const Case cases[] = {{"boot sector intact", true, false},
                          {"boot sectors zeroed", false, false},
                          {"the file deleted", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> copy = img;
        if (!c.bootSector) zeroBootSectors(copy);
        if (c.freed)
            editRecord(copy, std::stoull(fileNo), [&](uint64_t rec) { copy.at(rec + 0x16) &= 0xFE; });
        const std::string path = writeWork("lost_orphan_noentry.img", copy);
        std::string listing;
        if (c.bootSector && !c.freed) {
            // The oracle on the same image: the folder's listing holds the file, though its index does not.
            ASSERT_EQ(runProgram({"fls", "-r", "-p", path}, &listing), 0);
            EXPECT_NE(listing.find("\ttest/1.txt\n"), std::string::npos) << listing;
        }
        const ScanResult scan = scanLost(path);
        ::unlink(path.c_str());
        ASSERT_TRUE(scan.finished);
        EXPECT_EQ(md5sOf(scan, "1.txt"), std::set<std::string>{md5Of(content)});
        EXPECT_EQ(md5sOf(scan, "2.txt").size(), 1u);
        EXPECT_EQ(md5sOf(scan, "3.txt").size(), 1u);
        for (const Row& r : scan.rows) {
            // Below a volume, at the path the oracle gives.
            if (!r.folder && r.path.ends_with("/1.txt")) {
                EXPECT_EQ(r.path.substr(r.path.find('/') + 1), "test/1.txt") << r.path;
            }
            EXPECT_EQ(r.path.find("MFT "), std::string::npos) << r.path;
        }
    }
}

// Deleted files of volumes whose boot sector still reads, made by ntfs-3g, stand where fls puts them:
// - a folder deleted with its files (d1/d2, keep/gone) still holds them, though freeing its record counted
//   the record's sequence number on, so that their parent references name one less;
// - a file whose folder's record another file took (newfile.txt in deleted.img) or another folder
//   (newdir/ in reused_folder.img) goes to a made-up "MFT 64" (fls: $OrphanFiles), once, and the file
//   that took the record keeps its own content.
TEST(NtfsLostFilesRecords, DeletedFilesStandWhereFlsPutsThem) {
    struct Case {
        const char* image;
        std::vector<std::string> placed;  // where fls has them too (orphan.txt in $OrphanFiles)
        std::vector<std::string> notThere;
    };
    const Case cases[] = {
        {"deleted.img",
         {"d1/d2/deep.dat", "d1/d2/tiny.txt", "d1/f3.dat", "MFT 64/orphan.txt"},
         {"MFT 67/deep.dat"}},
        {"reused_folder.img", {"keep/gone/deep.txt", "MFT 64/orphan.txt"}, {"newdir/orphan.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::string whyNot;
        const std::string image = ntfsImage(c.image, &whyNot);
        if (image.empty()) {
            ADD_FAILURE() << whyNot;
            continue;
        }
        std::string fls;
        ASSERT_EQ(runProgram({"fls", "-r", "-p", "-d", image}, &fls), 0);
        const ScanResult scan = scanLost(image);
        ASSERT_TRUE(scan.finished);
        std::multiset<std::string> paths;
        for (const Row& r : scan.rows) {
            if (r.folder) continue;
            paths.insert(r.path.substr(r.path.find('/') + 1));
            if (r.path.ends_with("/newfile.txt")) {
                EXPECT_EQ(r.md5, md5Of("new\n")) << r.path;
            }
        }
        for (const std::string& path : c.placed) {
            const std::string theirs =
                path.starts_with("MFT ") ? "$OrphanFiles" + path.substr(path.find('/')) : path;
            EXPECT_NE(fls.find("\t" + theirs + "\n"), std::string::npos) << theirs << "\n" << fls;
            EXPECT_EQ(paths.count(path), 1u) << path;
        }
        for (const std::string& path : c.notThere) EXPECT_EQ(paths.count(path), 0u) << path;
    }
}

// Without the record of $MFT (in the table and in the mirror) the volume does not mount: the scan keeps its
// boot sector's geometry and places every record it found by itself, with no MFT to tell a folder's
// records. A file whose folder's record another file took since (deleted.img: newfile.txt) or another
// folder (reused_folder.img: newdir/) goes to a made-up "MFT 64" with its content (fls: $OrphanFiles),
// never below what holds the number now, where it would be listed nowhere or in a folder not its own.
TEST(NtfsLostFilesRecords, AFolderRecordTakenSinceIsNotTheFolderWithoutTheMft) {
    struct Case {
        const char* image;
        const char* taker;  // what holds record 64 now
        bool takerIsFolder;
    };
    for (const Case& c :
         {Case{"deleted.img", "newfile.txt", false}, Case{"reused_folder.img", "newdir", true}}) {
        SCOPED_TRACE(c.image);
        std::string whyNot;
        const std::string image = ntfsImage(c.image, &whyNot);
        if (image.empty()) {
            ADD_FAILURE() << whyNot;
            continue;
        }
        std::string fls, orphan;
        ASSERT_EQ(runProgram({"fls", "-r", "-p", "-d", image}, &fls), 0);
        const size_t at = fls.find(":\t$OrphanFiles/orphan.txt\n");
        ASSERT_NE(at, std::string::npos) << fls;
        const size_t star = fls.rfind("* ", at);
        ASSERT_NE(star, std::string::npos);
        const std::string number = fls.substr(star + 2, fls.find('-', star) - star - 2);
        ASSERT_EQ(runProgram({"icat", image, number}, &orphan), 0);
        ASSERT_FALSE(orphan.empty());

        std::vector<uint8_t> img = readFile(image);
        const uint64_t clus = le(img, 0x0B, 2) * img.at(0x0D);
        for (const uint64_t lcn : {le(img, 0x30, 8), le(img, 0x38, 8)})
            std::fill_n(img.begin() + static_cast<int64_t>(lcn * clus), 1024, 0);
        const std::string path = writeWork("lost_no_mft_record.img", img);
        const ScanResult scan = scanLost(path);
        ::unlink(path.c_str());
        ASSERT_TRUE(scan.finished);
        std::multiset<std::string> orphans;
        bool takerListed = false;
        for (const Row& r : scan.rows) {
            const std::string below = r.path.substr(r.path.find('/') + 1);
            if (!r.folder && below.ends_with("orphan.txt")) orphans.insert(below + " " + r.md5);
            if (below == c.taker) {
                takerListed = true;
                EXPECT_EQ(r.folder, c.takerIsFolder);
                if (!r.folder) {
                    EXPECT_EQ(r.md5, md5Of("new\n"));
                }
            }
        }
        EXPECT_TRUE(takerListed) << c.taker;
        EXPECT_EQ(orphans, std::multiset<std::string>{"MFT 64/orphan.txt " + md5Of(orphan)});
    }
}

// A file whose $DATA lies in an extension record, reached through its attribute list: without the boot
// sectors the scan learns the geometry late, and the file must still come back with its content.
TEST(NtfsLostFilesRecords, DataInAnExtensionRecordComesBackWhole) {
    SALVOR_NTFS_IMAGE(intact, "lost_extdata.img");
    SALVOR_ORACLE(fileNo, "ifind", "-n", "f.txt", intact);
    SALVOR_ORACLE(content, "icat", intact, trimmed(fileNo));
    ASSERT_EQ(content.size(), 40u);
    std::vector<uint8_t> img = readFile(intact);
    // The case itself: the base record has an attribute list and no $DATA.
    editRecord(img, std::stoull(fileNo), [&](uint64_t rec) {
        EXPECT_NE(findAttribute(img, rec, 0x20), 0u);
        EXPECT_EQ(findAttribute(img, rec, 0x80), 0u);
    });
    zeroBootSectors(img);
    const std::string path = writeWork("lost_extdata_nobs.img", img);
    const ScanResult scan = scanLost(path);
    ::unlink(path.c_str());
    ASSERT_TRUE(scan.finished);
    // Listed under one of its thirteen names: f.txt, or a link's.
    std::set<std::string> got;
    const std::string link(100, '0');
    for (const Row& r : scan.rows) {
        const std::string name = r.path.substr(r.path.rfind('/') + 1);
        if (!r.folder && (name == "f.txt" || name.rfind(link + "_", 0) == 0)) got.insert(r.md5);
    }
    EXPECT_EQ(got, std::set<std::string>{md5Of(content)});
}

// The first sector and the root folder's record gone: the backup boot sector in the last sector gives
// the volume (at the start, not at the backup's place), and the found records fill it.
TEST_F(NtfsLostFiles, BackupBootSectorStandsInForTheZeroedOne) {
    std::vector<uint8_t> img = readFile(fSource);
    std::fill(img.begin(), img.begin() + 512, 0);
    size_t zeroed = 0;
    for (size_t p = 0; p + 1024 <= img.size(); p += 1024) {
        if (std::memcmp(&img[p], "FILE", 4) != 0) continue;
        auto rec = TFileRecord::CreateFromMem(ByteView(&img[p], 1024), nullptr, static_cast<int64_t>(p),
                                              TFileRecord::kModeAttributes | TFileRecord::kModeQuiet);
        if (rec->isValid() && rec->getFileName() == ".") {
            std::fill(img.begin() + static_cast<std::ptrdiff_t>(p),
                      img.begin() + static_cast<std::ptrdiff_t>(p + 1024), 0);
            ++zeroed;
        }
    }
    ASSERT_EQ(zeroed, 1u);
    const std::string path = ntfsImageFolder() + "/work/lost_backup.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    const ScanResult scan = scanLost(path);
    ::unlink(path.c_str());
    expectFilesBack(scan, fExpected);
    EXPECT_EQ(scan.volumes, 1u);
    // Mounted, so named by its label.
    for (const Row& r : scan.rows) EXPECT_EQ(r.path.substr(0, r.path.find('/')), "lostsrc") << r.path;
}

// Each FILE record, INDX block and boot sector of the image broken in a few places (their signatures
// kept, so that the scan takes them up), some with sizes and counts at their extremes.
std::string mutatedImage(const std::string& source, uint32_t seed) {
    std::vector<uint8_t> img = readFile(source);
    std::mt19937_64 rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
    for (size_t p = 0; p + 512 <= img.size(); p += 512) {
        uint8_t* b = img.data() + p;
        const bool file = std::memcmp(b, "FILE", 4) == 0, indx = std::memcmp(b, "INDX", 4) == 0;
        const bool boot = std::memcmp(b + 3, "NTFS    ", 8) == 0 && b[0x1FE] == 0x55 && b[0x1FF] == 0xAA;
        if (!file && !indx && !boot) continue;
        const size_t size = std::min<size_t>(boot ? 512 : file ? 1024 : 4096, img.size() - p);
        const size_t head = boot ? 0x50 : file ? 0x100 : 0x80;
        for (int k = 0; k < 8; ++k) {
            const size_t at = (k % 2 ? pick(size) : pick(head));
            if ((at < 4) || (boot && (at == 0 || (at >= 3 && at < 11)))) continue;
            b[at] = static_cast<uint8_t>(rng());
        }
        switch (pick(6)) {
        case 0: std::memset(b + (file ? 0x1C : 0x20), 0xFF, 4); break;  // the size of the structure
        case 1: std::memset(b + 0x04, 0xFF, 4); break;                  // fixup array offset and count
        case 2:
            if (!boot) std::memset(b + (file ? 0x14 : 0x18), 0xFF, 2);
            break;  // first attribute / entry
        case 3:
            if (boot) std::memset(b + 0x28, 0xFF, 8);
            break;  // total sectors
        default: break;
        }
    }
    const std::string path = ntfsImageFolder() + "/work/lost_mutated_" + std::to_string(seed) + ".img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    return path;
}

TEST_F(NtfsLostFiles, MutatedRecordsIndexBlocksAndBootSectorsEndTheScan) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        const std::string image = mutatedImage(fSource, seed);
        EXPECT_TRUE(scanLost(image).finished);
        ::unlink(image.c_str());
    }
}

TEST(NtfsLostFilesHostile, RandomDataFindsNothing) {
    std::string whyNot;
    if (ntfsImage("lost_source.img", &whyNot).empty()) GTEST_SKIP() << whyNot;
    constexpr size_t kBytes = size_t{256} << 20;
    const std::string path = ntfsImageFolder() + "/work/random256.img";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != kBytes) {
        std::mt19937_64 rng(256);
        std::vector<uint64_t> chunk(1 << 17);
        std::ofstream out(path + ".tmp", std::ios::binary);
        for (size_t done = 0; done < kBytes; done += chunk.size() * 8) {
            for (uint64_t& v : chunk) v = rng();
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size() * 8));
        }
        out.close();
        ASSERT_EQ(::rename((path + ".tmp").c_str(), path.c_str()), 0);
    }
    const ScanResult scan = scanLost(path);
    EXPECT_TRUE(scan.finished);
    EXPECT_EQ(scan.volumes, 0u);
}

// The same through salvor-probe, as the program runs the scan (its NTFS analyser drives the scan).
ScanResult probeScan(const std::string& image) {
    ScanResult result;
    std::string out;
    test::ImageGuard guard(image);
    result.exitCode =
        runProgram({SALVOR_PROBE_PATH, "scan", image, "--scenario", "lost", "--md5"}, &out, &result.errors);
    result.finished = result.exitCode == 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string col; std::getline(ls, col, '\t');) f.push_back(col);
        if (f.size() >= 6) result.rows.push_back({f[0], f[2] == "d", f[5]});
    }
    return result;
}

TEST_F(NtfsLostFiles, ProbeScanGivesTheFilesBack) {
    for (const char* name : {"lost_nobs.img", "lost_reformat.img", "lost_mbr.img"}) {
        SCOPED_TRACE(name);
        SALVOR_NTFS_IMAGE(image, name);
        expectFilesBack(probeScan(image), fExpected, {"pad.bin"});
    }
}

// 2 MiB clusters, both boot sectors zeroed: the scan takes the cluster size from the records and gives
// every file back with the content a read-only ntfs-3g mount of the intact image shows.
TEST(NtfsLostFilesGeometry, TwoMebibyteClustersWithoutBootSectors) {
    SALVOR_NTFS_IMAGE(source, "geom_c2m.img");
    SALVOR_NTFS_IMAGE(list, "geom_c2m.list");
    std::map<std::string, std::string> expected;
    const std::vector<uint8_t> listBytes = readFile(list);
    std::istringstream lines(std::string(listBytes.begin(), listBytes.end()));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string col; std::getline(ls, col, '\t');) f.push_back(col);
        if (f.size() == 4 && f[0] == "r") expected[f[3]] = f[2];
    }
    ASSERT_GE(expected.size(), 40u);

    std::vector<uint8_t> img = readFile(source);
    ASSERT_GT(img.size(), 1024u);
    std::fill(img.begin(), img.begin() + 512, 0);
    std::fill(img.end() - 512, img.end(), 0);
    const std::string path = ntfsImageFolder() + "/work/lost_c2m.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    const ScanResult scan = probeScan(path);
    ::unlink(path.c_str());
    ASSERT_TRUE(scan.finished);  // every file read whole
    std::set<std::pair<std::string, std::string>> got;
    for (const Row& r : scan.rows) {
        const size_t slash = r.path.find('/');
        if (r.folder || slash == std::string::npos) continue;
        got.insert({r.path.substr(slash + 1), r.md5});
        // No volume rebuilt at a wrong place (the copy of $MFT in its mirror) reads another file's clusters.
        const auto it = expected.find(r.path.substr(slash + 1));
        if (it != expected.end()) {
            EXPECT_EQ(r.md5, it->second) << r.path;
        }
    }
    for (const auto& [file, md5] : expected)
        EXPECT_TRUE(got.count({file, md5})) << file << " with MD5 " << md5;
}

// --- $MFT after its mirror, where volumes formatted by Windows have it ---

// The runs of the non-resident attribute at attr: first cluster and clusters of each.
std::vector<std::pair<uint64_t, uint64_t>> runsOf(const std::vector<uint8_t>& img, uint64_t attr) {
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    int64_t lcn = 0;
    for (uint64_t p = attr + le(img, attr + 0x20, 2); img.at(p) != 0;) {
        const int lengthBytes = img[p] & 0x0F, lcnBytes = img[p] >> 4;
        const uint64_t clusters = le(img, p + 1, lengthBytes);
        int64_t delta = static_cast<int64_t>(le(img, p + 1 + lengthBytes, lcnBytes));
        if (lcnBytes > 0 && lcnBytes < 8 && (img.at(p + lengthBytes + lcnBytes) & 0x80))
            delta -= int64_t{1} << (8 * lcnBytes);
        lcn += delta;
        runs.emplace_back(static_cast<uint64_t>(lcn), clusters);
        p += 1 + lengthBytes + lcnBytes;
    }
    return runs;
}

// Makes the run list of the attribute at attr one run (the rest of the list cleared).
void setOneRun(std::vector<uint8_t>& img, uint64_t attr, uint64_t lcn, uint64_t clusters) {
    auto bytesOf = [](uint64_t v, bool isSigned) {
        std::vector<uint8_t> b;
        do {
            b.push_back(static_cast<uint8_t>(v));
            v >>= 8;
        } while (v != 0 || (isSigned && (b.back() & 0x80)));
        return b;
    };
    const std::vector<uint8_t> length = bytesOf(clusters, false), first = bytesOf(lcn, true);
    const uint64_t from = attr + le(img, attr + 0x20, 2), end = attr + le(img, attr + 4, 4);
    ASSERT_LE(from + 2 + length.size() + first.size(), end);
    std::fill(img.begin() + static_cast<int64_t>(from), img.begin() + static_cast<int64_t>(end), 0);
    img.at(from) = static_cast<uint8_t>(first.size() << 4 | length.size());
    std::copy(length.begin(), length.end(), img.begin() + static_cast<int64_t>(from + 1));
    std::copy(first.begin(), first.end(), img.begin() + static_cast<int64_t>(from + 1 + length.size()));
}

// Moves the $MFT of an mkntfs volume (one run, before $MFTMirr) to the first free clusters past the mirror,
// as Windows lays a volume out: the clusters copied and the old ones cleared, the runs that name them
// mended in $MFT's record and in the mirror's copy of it, the boot sectors and $Bitmap told.
void moveMftPastMirror(std::vector<uint8_t>& img) {
    const uint64_t clus = le(img, 0x0B, 2) * img.at(0x0D);
    const uint64_t mft = le(img, 0x30, 8), mirror = le(img, 0x38, 8);
    uint64_t clusters = 0, bitmapAt = 0;
    editRecord(img, 0, [&](uint64_t rec) {
        const auto runs = runsOf(img, findAttribute(img, rec, 0x80));
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_EQ(runs[0].first, mft);
        clusters = runs[0].second;
    });
    editRecord(img, 6, [&](uint64_t rec) {
        const auto runs = runsOf(img, findAttribute(img, rec, 0x80));
        ASSERT_EQ(runs.size(), 1u);
        bitmapAt = runs[0].first * clus;
    });
    ASSERT_GT(mirror, mft + clusters);
    auto used = [&](uint64_t c) { return (img.at(bitmapAt + c / 8) >> (c % 8)) & 1; };
    auto mark = [&](uint64_t c, bool on) {
        img.at(bitmapAt + c / 8) = static_cast<uint8_t>(on ? img[bitmapAt + c / 8] | (1u << (c % 8))
                                                           : img[bitmapAt + c / 8] & ~(1u << (c % 8)));
    };
    const uint64_t total = img.size() / clus;
    uint64_t to = mirror + 1, free = 0;
    while (free < clusters && to + free < total) {
        if (used(to + free)) {
            to += free + 1;
            free = 0;
        } else {
            ++free;
        }
    }
    ASSERT_EQ(free, clusters);
    std::copy(img.begin() + static_cast<int64_t>(mft * clus),
              img.begin() + static_cast<int64_t>((mft + clusters) * clus),
              img.begin() + static_cast<int64_t>(to * clus));
    std::fill(img.begin() + static_cast<int64_t>(mft * clus),
              img.begin() + static_cast<int64_t>((mft + clusters) * clus), 0);
    for (uint64_t c = 0; c < clusters; ++c) {
        mark(mft + c, false);
        mark(to + c, true);
    }
    pokeLE(img, 0x30, to, 8);
    pokeLE(img, img.size() - 512 + 0x30, to, 8);
    editRecord(img, 0, [&](uint64_t rec) { setOneRun(img, findAttribute(img, rec, 0x80), to, clusters); });
    editRecordAt(img, mirror * clus,
                 [&](uint64_t rec) { setOneRun(img, findAttribute(img, rec, 0x80), to, clusters); });
}

// A volume laid out as Windows formats it, $MFTMirr (records 0 to 3) before $MFT, both boot sectors zeroed:
// the scan meets the mirror's copy of the system records first, and the volume still comes back from its
// records, every file at its path with the content The Sleuth Kit reads on the same volume before its boot
// sectors were zeroed. With also the system records gone from the table and the mirror, nothing tells
// where the volume starts: the records are listed all the same, in a volume of their own, and the probe
// says how many and ends with 1.
TEST(NtfsLostFilesLayout, MirrorBeforeTheTable) {
    SALVOR_NTFS_IMAGE(source, "lost_ten.img");
    std::vector<uint8_t> img = readFile(source);
    moveMftPastMirror(img);
    if (HasFatalFailure()) return;
    const std::string moved = writeWork("lost_ten_moved.img", img);
    SALVOR_ORACLE(fls, "fls", "-r", "-p", moved);
    std::map<std::string, std::string> expected;  // path -> MD5 (folders: "")
    std::istringstream lines(fls);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find('$') != std::string::npos) continue;
        const std::string path = line.substr(tab + 1);
        if (line[0] == 'd') {
            expected[path] = "";
            continue;
        }
        std::string content;
        const std::string number = line.substr(line.find(' ') + 1, line.find('-') - line.find(' ') - 1);
        ASSERT_EQ(runProgram({"icat", moved, number}, &content), 0) << line;
        expected[path] = md5Of(content);
    }
    ::unlink(moved.c_str());
    ASSERT_EQ(expected.size(), 11u) << fls;
    // Where the table and the mirror lie, before the boot sectors that say so are zeroed.
    const uint64_t clus = le(img, 0x0B, 2) * img.at(0x0D);
    const uint64_t table = le(img, 0x30, 8) * clus, mirror = le(img, 0x38, 8) * clus;
    ASSERT_LT(mirror, table);
    zeroBootSectors(img);

    struct Case {
        const char* what;
        bool systemRecords;
    };
    for (const Case c : {Case{"boot sectors zeroed", true}, Case{"the system records gone too", false}}) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> copy = img;
        if (!c.systemRecords) {
            // $MFT to $Extend in the table, $MFT to $Volume in the mirror.
            std::fill(copy.begin() + static_cast<int64_t>(table),
                      copy.begin() + static_cast<int64_t>(table + 12 * 1024), 0);
            std::fill(copy.begin() + static_cast<int64_t>(mirror),
                      copy.begin() + static_cast<int64_t>(mirror + 4 * 1024), 0);
        }
        const std::string path = writeWork("lost_ten_layout.img", copy);
        const ScanResult scan = probeScan(path);
        ::unlink(path.c_str());
        std::map<std::string, std::string> got;
        for (const Row& r : scan.rows) {
            const size_t slash = r.path.find('/');
            if (slash != std::string::npos) got[r.path.substr(slash + 1)] = r.folder ? "" : r.md5;
        }
        if (c.systemRecords) {
            EXPECT_EQ(scan.exitCode, 0) << scan.errors;
            EXPECT_EQ(got, expected);
        } else {
            EXPECT_EQ(scan.exitCode, 1) << scan.errors;
            EXPECT_NE(scan.errors.find("\nscan: 11 record(s) found fit no volume found"), std::string::npos)
                << scan.errors;
            for (const auto& [file, md5] : expected) EXPECT_TRUE(got.count(file)) << file;
        }
    }
}

}  // namespace
}  // namespace salvor::ntfstest
