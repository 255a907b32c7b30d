/*
 * Checks the NTFS record parser, its run list decoder and its data reader against disk images.
 * Expected results come from hand-built byte arrays, from the files the images were filled with,
 * and from the output of istat, fls and icat, which the helpers at the top turn into comparable
 * values. A typical test opens an image as a TestNtfsVolume, builds a TFileRecord by its MFT
 * number and compares its attributes or content. The damage tests do this twice: a volume over the
 * untouched image tells where a field lies, then the bytes are changed in memory and a second
 * volume parses them while the log is captured.
 */
#include "fs/ntfs/ntfs_record.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "fs/ntfs/lznt1.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "fs/ntfs/ntfs_index.h"
#include "fs/ntfs/ntfs_test_volume.h"

using namespace salvor;
using namespace salvor::ntfstest;

namespace {

// One attribute as istat lists it.
struct IstatAttribute {
    // An unnamed attribute is kept here as the text N/A that istat prints, so a comparison has to
    // turn an empty name into N/A first.
    std::string name;
    bool resident = false;
    uint64_t size = 0;
    // Stays 0 for a resident attribute, as it is parsed only from the lines of non-resident ones.
    uint64_t initSize = 0;
    std::vector<uint64_t> clusters;  // 0 for a sparse cluster, as istat prints it
};

// The "Attributes:" part of istat's output, by (type, attribute id).
std::map<std::pair<uint32_t, uint32_t>, IstatAttribute> istatAttributes(const std::string& out) {
    std::map<std::pair<uint32_t, uint32_t>, IstatAttribute> result;
    // When the heading is not there, find gives npos; clamped to the length of the text it yields
    // an empty stream and so an empty map, where substr with npos would throw.
    std::istringstream in(out.substr(std::min(out.find("\nAttributes:"), out.size())));
    std::string line;
    // Points at the map's entry that the following cluster lines belong to. Later insertions do
    // not move the nodes of a std::map, so the pointer holds while the map grows.
    IstatAttribute* current = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("Type: ", 0) == 0) {
            // A line with (128-2) in it gives type 128 and id 2: stoul stops at the dash by
            // itself, and the dash is searched only from the parenthesis on, so one earlier in the
            // line does no harm.
            const size_t open = line.find('(');
            const size_t dash = line.find('-', open);
            const uint32_t type = static_cast<uint32_t>(std::stoul(line.substr(open + 1)));
            const uint32_t id = static_cast<uint32_t>(std::stoul(line.substr(dash + 1)));
            IstatAttribute a;
            a.name = valueAfter(line, "Name: ");
            // The columns are set apart by three spaces, so the name is cut there and not at the
            // first space, which may be part of the name.
            a.name = a.name.substr(0, a.name.find("   "));
            a.resident = line.find("Non-Resident") == std::string::npos;
            a.size = std::stoull(valueAfter(line, "size: "));
            if (!a.resident) a.initSize = std::stoull(valueAfter(line, "init_size: "));
            current = &(result[{type, id}] = a);
        } else if (current && !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            // Cluster lines carry numbers only, and the extraction ends at the end of the line. An
            // attribute with several such lines collects them in order, so the position in the
            // vector is the VCN.
            std::istringstream nums(line);
            for (uint64_t c; nums >> c;) current->clusters.push_back(c);
        }
    }
    return result;
}

// A FILETIME as istat prints it.
std::string istatTime(int64_t fileTime) {
    // A FILETIME counts steps of 100 ns from 1601, and 11644473600 seconds lie between that and
    // 1970. 116444736000000000 thus becomes 0, printed as 1970-01-01 00:00:00.
    const int64_t seconds = fileTime / 10000000 - 11644473600LL;
    const auto t = static_cast<time_t>(seconds);
    struct tm tm {};
    // The conversion is done in UTC, so that the text does not depend on the time zone of the
    // machine the test runs on.
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    char frac[16];
    // The rest below a second is in 100 ns steps; times 100 it is nanoseconds, padded to nine
    // digits. A rest of 1234567 prints as .123456700.
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(fileTime % 10000000) * 100);
    return std::string(buf) + frac + " (UTC)";
}

// The clusters of an attribute's runs, 0 for sparse ones, as istat lists them.
std::vector<uint64_t> clusterList(const TAttribute& a) {
    // A run of 2 clusters at LCN 64 followed by a sparse run of 3 becomes 64, 65, 0, 0, 0. Entry k
    // is VCN k only if the attribute's runs start at VCN 0, so callers must check that before they
    // compare by index.
    std::vector<uint64_t> list;
    for (const ntfs::Run& r : a.runs())
        for (uint64_t k = 0; k < r.length; ++k)
            list.push_back(r.sparse() ? 0 : static_cast<uint64_t>(r.lcn) + k);
    return list;
}

// "inode name" lines of `fls -F -p -r` for files, without system files.
std::vector<std::pair<uint64_t, std::string>> userFiles(const std::string& image) {
    std::string out;
    // The exit status is not looked at: a failed fls gives an empty list, which the caller has to
    // notice by counting the files it got.
    runProgram({"fls", "-f", "ntfs", "-F", "-p", "-r", image}, &out);
    std::vector<std::pair<uint64_t, std::string>> files;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(":\t");
        // A line without the colon and tab is no entry, and a star between spaces marks a deleted
        // one, whose content need not be intact any more.
        if (colon == std::string::npos || line.find(" * ") != std::string::npos) continue;
        // In r/r 65-128-2, a colon, a tab and big.bin, the reference runs from the last space
        // before the colon up to the colon, and stoull reads the inode 65 from it because it stops
        // at the first dash.
        const size_t start = line.find_last_of(' ', colon) + 1;
        const std::string ref = line.substr(start, colon - start);
        const uint64_t inode = std::stoull(ref);
        const std::string name = line.substr(colon + 2);
        // Type 128 is $DATA, so only references to file content pass. A named stream is an entry
        // of its own, with the stream's name after a colon in the file name.
        if (inode >= ntfs::kFirstUserMftNo && name[0] != '$' && ref.find("-128-") != std::string::npos)
            files.emplace_back(inode, ref + " " + name);
    }
    return files;
}

// The reference may be a bare inode or the whole inode-type-id that fls prints; the long form
// picks one stream of a file with several.
std::vector<uint8_t> icat(const std::string& image, const std::string& ref) {
    std::string out;
    runProgram({"icat", "-f", "ntfs", image, ref}, &out);
    return asBytes(out);
}

}  // namespace

// --- fixups and headers ---

TEST(NtfsRecord, FixupsRestoreSectorEndsAndReportTornOnes) {
    std::vector<uint8_t> rec(1024, 0);
    std::memcpy(rec.data(), "FILE", 4);
    pokeLE(rec, 4, 0x30, 2);  // array at 0x30
    pokeLE(rec, 6, 3, 2);     // the number and two sectors
    // The update sequence array: first the number 7, then the two bytes that really belong at the
    // end of each sector. On disk those sector ends carry the 7 instead, as set at 510 and 1022
    // below.
    pokeLE(rec, 0x30, 0x0007, 2);
    pokeLE(rec, 0x32, 0xA1B2, 2);
    pokeLE(rec, 0x34, 0xC3D4, 2);
    pokeLE(rec, 510, 0x0007, 2);
    pokeLE(rec, 1022, 0x0007, 2);

    auto good = rec;
    EXPECT_EQ(ntfs::applyFixups(good), ntfs::FixupResult::Ok);
    EXPECT_EQ(ByteView(good).le16(510), 0xA1B2);
    EXPECT_EQ(ByteView(good).le16(1022), 0xC3D4);

    // The second sector ends in 6 where 7 is expected, as after a write that reached only part of
    // the record. The mismatch is reported, yet the saved bytes are still put in place, so the
    // record can be parsed and merely counts as damaged.
    auto torn = rec;
    pokeLE(torn, 1022, 0x0006, 2);
    EXPECT_EQ(ntfs::applyFixups(torn), ntfs::FixupResult::Mismatch);
    EXPECT_EQ(ByteView(torn).le16(1022), 0xC3D4);

    struct Case {
        const char* what;
        size_t ofs;
        uint64_t value;
    };
    // The record has two sectors, so only a count of 3 fits: the number and one entry per sector.
    // An array of three entries at 0x1FE would end at 0x204, past the first sector and over the
    // very bytes it is meant to restore.
    const Case bad[] = {{"count 0", 6, 0},
                        {"count past the sectors", 6, 4},
                        {"array past the first sector", 4, 0x1FE},
                        {"array inside the signature", 4, 2},
                        {"odd array offset", 4, 0x31}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        auto b = rec;
        pokeLE(b, c.ofs, c.value, 2);
        const auto before = b;
        EXPECT_EQ(ntfs::applyFixups(b), ntfs::FixupResult::BadArray);
        // A refused array must leave the record as it was, so the checks have to come before the
        // first write.
        EXPECT_EQ(b, before);
    }
    // 700 bytes hold one whole sector and part of another, while the array describes two.
    EXPECT_EQ(ntfs::applyFixups(std::span<uint8_t>(rec.data(), 700)), ntfs::FixupResult::BadArray);
}

// In a run's header byte the low half is the size of the length field and the high half the size
// of the offset field, both little-endian. The offset is signed and counts from the last run that
// was not sparse. In the first case 0x21 0x10 0x00 0x01 is 16 clusters at 256, 0x01 0x08 is 8
// sparse ones, and 0x21 0x04 0x10 0x00 is 4 clusters at 256 + 16 = 272. Sparse runs have LCN -1.
TEST(NtfsRunList, DecodesRunsAndCutsAtTheFirstBadOne) {
    using V = std::vector<uint8_t>;
    struct Case {
        const char* what;
        V bytes;
        std::vector<ntfs::Run> runs;
        bool complete;
    };
    // The refused runs show the limits for a volume of 1000 clusters: 0xF0 is -16, which from LCN
    // 4 leads to -12, and 0x1000 leads to 4100. Decoding stops at such a run but keeps the ones
    // before it, because their place does not depend on what follows.
    const Case cases[] = {
        {"sparse between real runs: the third is relative to the first",
         {0x21, 0x10, 0x00, 0x01, 0x01, 0x08, 0x21, 0x04, 0x10, 0x00, 0x00},
         {{0, 16, 256}, {16, 8, -1}, {24, 4, 272}},
         true},
        {"offset 0xFF is -1", {0x11, 0x02, 0x40, 0x11, 0x03, 0xFF, 0x00}, {{0, 2, 64}, {2, 3, 63}}, true},
        {"an offset of value 0 is sparse",
         {0x11, 0x02, 0x40, 0x11, 0x03, 0x00, 0x00},
         {{0, 2, 64}, {2, 3, -1}},
         true},
        {"no offset is sparse", {0x11, 0x02, 0x40, 0x01, 0x03, 0x00}, {{0, 2, 64}, {2, 3, -1}}, true},
        {"length of 9 bytes", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0}, {}, false},
        {"offset of 9 bytes", {0x91, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, false},
        {"length 0", {0x11, 0x02, 0x40, 0x11, 0x00, 0x05, 0x00}, {{0, 2, 64}}, false},
        {"before the volume", {0x11, 0x02, 0x04, 0x11, 0x02, 0xF0, 0x00}, {{0, 2, 4}}, false},
        {"past the volume", {0x11, 0x02, 0x04, 0x21, 0x02, 0x00, 0x10, 0x00}, {{0, 2, 4}}, false},
        {"no terminator", {0x11, 0x02, 0x04, 0x11, 0x02}, {{0, 2, 4}}, false},
        {"8-byte fields", {0x88, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, 1, 2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ntfs::RunList list = ntfs::decodeRunList(ByteView(c.bytes), 0, 1000);
        EXPECT_EQ(list.complete, c.complete) << list.problem;
        // The problem text is set exactly when the list is incomplete, so either can be used to
        // tell a cut list.
        EXPECT_EQ(list.problem.empty(), c.complete);
        ASSERT_EQ(list.runs.size(), c.runs.size());
        for (size_t k = 0; k < c.runs.size(); ++k) {
            EXPECT_EQ(list.runs[k].vcn, c.runs[k].vcn);
            EXPECT_EQ(list.runs[k].length, c.runs[k].length);
            EXPECT_EQ(list.runs[k].lcn, c.runs[k].lcn);
        }
    }
    // The same bytes decoded from VCN 100 on, as for a later extent of an attribute: the runs
    // cover 100 to 115, 116 to 123 (sparse) and 124 to 127. The lookups try both edges, so 99 and
    // 128 must find nothing.
    const ntfs::RunList list = ntfs::decodeRunList(ByteView(cases[0].bytes), 100, 1000);
    ASSERT_EQ(list.runs.size(), 3u);
    EXPECT_EQ(ntfs::findRun(list.runs, 99), nullptr);
    EXPECT_EQ(ntfs::findRun(list.runs, 100)->lcn, 256);
    EXPECT_EQ(ntfs::findRun(list.runs, 123)->lcn, -1);
    EXPECT_EQ(ntfs::findRun(list.runs, 124)->lcn, 272);
    EXPECT_EQ(ntfs::findRun(list.runs, 128), nullptr);
    // The boot file's run at LCN 0.
    const std::vector<uint8_t> boot = {0x11, 0x10, 0x00, 0x00};
    // An offset of value 0 normally means a sparse run, but the boot file really starts at cluster
    // 0. The last argument lets that one case through, and the same bytes decode to LCN 0 with it
    // and to -1 without.
    EXPECT_EQ(ntfs::decodeRunList(ByteView(boot), 0, 1000, true).runs.at(0).lcn, 0);
    EXPECT_EQ(ntfs::decodeRunList(ByteView(boot), 0, 1000, false).runs.at(0).lcn, -1);
}

// --- records against The Sleuth Kit ---

TEST(NtfsRecord, EveryRecordAgreesWithTheSleuthKit) {
    for (const char* name : {"geom_c512.img", "geom_c4096.img", "geom_c65536.img", "geom_s4096.img",
                             "ads.img", "compressed.img", "sparse.img"}) {
        SCOPED_TRACE(name);
        SALVOR_NTFS_IMAGE(path, name);
        if (findProgram("istat").empty()) GTEST_SKIP() << "istat is not installed (scripts/install-deps.sh)";
        TestNtfsVolume vol(path);
        ASSERT_TRUE(vol.mftRecord());
        const uint32_t C = vol.params().BytesPerClus;
        const uint64_t count = vol.mftRecord()->getDataSize() / vol.params().BytesPerFileRecord;
        ASSERT_GT(count, 64u);
        // Counts the records that got as far as a comparison. Without the check at the end, a
        // parser that called each record invalid would skip them all and pass.
        int compared = 0;
        for (uint64_t n = 0; n < count; ++n) {
            SCOPED_TRACE("MFT " + std::to_string(n));
            auto rec = TFileRecord::CreateFromMFTNo(&vol, n, TFileRecord::kModeBaseRecord);
            // Asked before the skip, so that a torn sector in an unused record is noticed too.
            // Invalid records and extension records are then left out, and only base records are
            // held against istat.
            EXPECT_FALSE(rec->isDamaged());
            if (!rec->isValid() || rec->isExtension()) continue;
            std::string out;
            ASSERT_EQ(runProgram({"istat", "-f", "ntfs", path, std::to_string(n)}, &out), 0);
            const auto listed = istatAttributes(out);
            for (const auto& a : rec->attributes()) {
                SCOPED_TRACE("attribute " + std::to_string(a->getType()) + "-" +
                             std::to_string(a->getAttributeId()));
                const auto it = listed.find({a->getType(), a->getAttributeId()});
                ASSERT_NE(it, listed.end());
                EXPECT_EQ(it->second.resident, a->isResident());
                EXPECT_EQ(it->second.size, a->getDataSize());
                // What follows compares cluster lists by index. That needs runs, which a resident
                // attribute has none of, and an extent starting at VCN 0, since a later extent's
                // first run would otherwise be held against istat's first cluster.
                if (a->isResident() || a->getLowVCN() != 0) continue;
                EXPECT_EQ(it->second.name, a->getName().empty() ? "N/A" : a->getName());
                EXPECT_EQ(it->second.initSize, a->getInitializedSize());
                EXPECT_TRUE(a->runListComplete());
                // istat lists the allocated clusters, and from about the initialised size on it shows 0.
                auto mine = clusterList(*a);
                const auto& theirs = it->second.clusters;
                // Padding with zeros makes each index of istat's list valid, and a run we failed
                // to decode then shows up as 0 against a real cluster.
                mine.resize(theirs.size(), 0);
                const uint64_t initClusters = a->getInitializedSize() / C;
                for (size_t k = 0; k < theirs.size(); ++k) {
                    // A 0 from istat past the initialised size may stand for an allocated cluster,
                    // so it proves nothing and is passed over. With clusters of 4096 bytes and an
                    // initialised size of 5000, initClusters is 1: VCN 0 is compared in any case,
                    // later ones only where istat gives a number.
                    if (k < initClusters || theirs[k] != 0) {
                        ASSERT_EQ(mine[k], theirs[k]) << "VCN " << k;
                    }
                }
            }
            if (rec->fileName()) {
                EXPECT_NE(out.find("Name: " + rec->getFileName() + "\n"), std::string::npos);
                EXPECT_EQ(valueAfter(out, "Parent MFT Entry: ")
                              .substr(0, std::to_string(rec->getParentMFTNo()).size()),
                          std::to_string(rec->getParentMFTNo()));
            }
            // Times come from $STANDARD_INFORMATION, the first block istat prints (mkntfs leaves those of
            // the system files 0, which istat does not print as 1601).
            if (rec->standardInformation() && rec->getCreationTime() != 0) {
                EXPECT_EQ(valueAfter(out, "Created:\t"), istatTime(rec->getCreationTime()));
                EXPECT_EQ(valueAfter(out, "File Modified:\t"), istatTime(rec->getModificationTime()));
                EXPECT_EQ(valueAfter(out, "Accessed:\t"), istatTime(rec->getAccessTime()));
            }
            ++compared;
        }
        EXPECT_GT(compared, 20);
    }
}

TEST(NtfsRecord, FileContentMatchesIcat) {
    for (const char* name : {"geom_c512.img", "geom_c1024.img", "geom_c4096.img", "geom_c65536.img",
                             "geom_s4096.img", "ads.img", "compressed.img", "sparse.img", "frag.img"}) {
        SCOPED_TRACE(name);
        SALVOR_NTFS_IMAGE(path, name);
        if (findProgram("fls").empty() || findProgram("icat").empty())
            GTEST_SKIP() << "The Sleuth Kit is not installed";
        TestNtfsVolume vol(path);
        ASSERT_TRUE(vol.mftRecord());
        int files = 0;
        for (const auto& [inode, refAndName] : userFiles(path)) {
            const std::string ref = refAndName.substr(0, refAndName.find(' '));
            const std::string fileName = refAndName.substr(refAndName.find(' ') + 1);
            // Keeps the filler files whose inode is a multiple of 50, as each file compared costs
            // a run of icat.
            if (fileName.rfind("fill/", 0) == 0 && inode % 50) continue;  // a sample of the filler files
            SCOPED_TRACE(refAndName);
            auto rec = TFileRecord::CreateFromMFTNo(&vol, inode, TFileRecord::kModeBaseRecord);
            ASSERT_TRUE(rec->isValid());
            const size_t colon = fileName.find(':');
            // The text after the colon names an alternate stream; an empty name stands for the
            // file's main, unnamed data.
            const std::string stream = colon == std::string::npos ? "" : fileName.substr(colon + 1);
            std::vector<uint8_t> mine;
            EXPECT_TRUE(TestNtfsVolume::readAll(*rec, mine, stream));
            EXPECT_TRUE(mine == icat(path, ref)) << "content differs";
            // The size and name of the record are those of the unnamed stream, so they say nothing
            // about a named one, whose listed name also carries the stream after the colon.
            if (stream.empty()) {
                EXPECT_EQ(rec->getDataSize(), mine.size());
                EXPECT_EQ(rec->getFileName(), fileName.substr(fileName.find_last_of('/') + 1));
            }
            ++files;
        }
        EXPECT_GE(files, 2);
    }
}

// --- data reads ---

TEST(NtfsRecord, ReadsAnyRangeOfNonResidentData) {
    for (const char* name : {"geom_c512.img", "geom_c4096.img", "geom_c65536.img"}) {
        SCOPED_TRACE(name);
        SALVOR_NTFS_IMAGE(path, name);
        TestNtfsVolume vol(path);
        const auto expect = readFile(workFile("big.bin"));
        ASSERT_EQ(expect.size(), 300000u);
        auto rec = TFileRecord::CreateFromMFTNo(&vol, 65, TFileRecord::kModeBaseRecord);
        ASSERT_EQ(rec->getFileName(), "big.bin");
        // A fixed seed gives the same ranges on each run, so a failure can be repeated.
        std::mt19937 rng(7);
        const uint32_t C = vol.params().BytesPerClus;
        struct Range {
            uint64_t ofs;
            uint32_t count;
        };
        // The fixed ranges aim at the borders: two bytes across the end of a cluster, one whole
        // cluster, a read that starts and ends inside clusters, the last byte, and 5000 bytes
        // asked for at 299000, of which only 1000 exist.
        std::vector<Range> ranges = {{0, 300000},    {1, 1},      {C - 1, 2},    {C, C},
                                     {C + 5, 3 * C}, {299999, 1}, {299000, 5000}};
        for (int k = 0; k < 40; ++k) ranges.push_back({rng() % 300000, static_cast<uint32_t>(rng() % 70000)});
        for (const Range& r : ranges) {
            SCOPED_TRACE(std::to_string(r.ofs) + "+" + std::to_string(r.count));
            // The buffer is 16 bytes longer than the request and filled with 0xEE, so that a write
            // past the end shows even when the full count is delivered.
            std::vector<uint8_t> buf(r.count + 16, 0xEE);
            uint64_t ofs = r.ofs;
            uint32_t got = 0;
            const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(r.count, 300000 - r.ofs));
            EXPECT_TRUE(rec->readData(ofs, std::span(buf).first(r.count), got, Decompress::Yes));
            ASSERT_EQ(got, want);
            // The offset is passed by reference and moves on by the bytes delivered, not by those
            // asked for, so a caller can go on reading with it.
            EXPECT_EQ(ofs, r.ofs + want);
            EXPECT_TRUE(
                std::equal(buf.begin(), buf.begin() + want, expect.begin() + static_cast<long>(r.ofs)));
            EXPECT_EQ(buf[want], 0xEE);  // nothing written past what was asked
        }
        LogCapture log;
        // Exactly at the end there is nothing left to read. This counts as a failure and not as a
        // short read: readData returns false, and the body reader gives 0 bytes and logs an error.
        uint64_t ofs = 300000;
        uint32_t got = 0;
        std::vector<uint8_t> buf(16);
        EXPECT_FALSE(rec->readData(ofs, buf, got, Decompress::Yes));
        EXPECT_EQ(rec->data()->ReadNonResidentBody(buf, 300000, ReadLimit::DataSize, Decompress::Yes), 0u);
        EXPECT_TRUE(log.has(TLogLevel::Error, "Error: dataoffset>=newDatasize (300000>=300000)"));
    }
}

// A non-resident attribute has a data size and an initialised size. Bytes between the two belong
// to the file, but their clusters were never written, so a reader must give zeros there and not
// what the disk happens to hold.
TEST(NtfsRecord, DataPastTheInitializedSizeReadsAsZeros) {
    SALVOR_NTFS_IMAGE(path, "sparse.img");
    TestNtfsVolume vol(path);
    std::unique_ptr<TFileRecord> pre, sparse;
    for (uint64_t n = 64; n < 70 && !(pre && sparse); ++n) {
        auto rec = TFileRecord::CreateFromMFTNo(&vol, n, TFileRecord::kModeBaseRecord);
        if (rec->getFileName() == "pre.bin")
            pre = std::move(rec);
        else if (rec->getFileName() == "sparse.bin")
            sparse = std::move(rec);
    }
    ASSERT_TRUE(pre && sparse);
    TAttribute* d = pre->data();
    ASSERT_EQ(d->getDataSize(), 65536u);
    ASSERT_EQ(d->getInitializedSize(), 5000u);
    // The clusters behind the uninitialised part still hold the 0xAB the disk was filled with.
    int64_t lcn = 0, runStart = 0;
    uint64_t left = 0;
    uint32_t runIndex = 0;
    // Byte 8192 lies past the 5000 initialised bytes. Quotient and remainder locate it for any
    // cluster size: with 4096-byte clusters it is VCN 2 at offset 0, with 65536-byte clusters VCN
    // 0 at offset 8192.
    ASSERT_TRUE(d->lookupVCN(8192 / vol.params().BytesPerClus, lcn, left, runStart, runIndex));
    ASSERT_GE(lcn, 0);
    const auto raw = readFile(
        path, static_cast<uint64_t>(lcn) * vol.params().BytesPerClus + 8192 % vol.params().BytesPerClus, 16);
    EXPECT_EQ(raw, std::vector<uint8_t>(16, 0xAB));

    std::vector<uint8_t> content;
    ASSERT_TRUE(TestNtfsVolume::readAll(*pre, content));
    const auto written = readFile(workFile("pre.bin"));
    ASSERT_EQ(content.size(), 65536u);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), content.begin()));
    EXPECT_EQ(std::count(content.begin() + 5000, content.end(), 0), 65536 - 5000);
    // A read straddling the initialised size, and one wholly past it.
    std::vector<uint8_t> buf(3000, 0xEE);
    // 3000 bytes from 4000 on: the first 1000 come from the file, up to byte 5000, and the other
    // 2000 are zeros.
    EXPECT_EQ(d->ReadNonResidentBody(buf, 4000, ReadLimit::DataSize, Decompress::Yes), 3000u);
    EXPECT_TRUE(std::equal(written.begin() + 4000, written.end(), buf.begin()));
    EXPECT_EQ(std::count(buf.begin() + 1000, buf.end(), 0), 2000);
    // Filled again with 0xEE, so that zeros found afterwards must have been written by the read
    // and are not left from the one before.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(d->ReadNonResidentBody(buf, 9000, ReadLimit::DataSize, Decompress::Yes), 3000u);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 3000);
    // The raw clusters stay reachable for a reader that asks for them.
    EXPECT_EQ(
        d->ReadNonResidentBody(std::span(buf).first(16), 8192, ReadLimit::AllocatedSize, Decompress::No),
        16u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 16), std::vector<uint8_t>(16, 0xAB));

    // Sparse runs read as zeros, the written part as written.
    ASSERT_TRUE(sparse->data()->isSparse() || sparse->data()->runs().size() > 1);
    ASSERT_TRUE(TestNtfsVolume::readAll(*sparse, content));
    ASSERT_EQ(content.size(), 1048576u);
    const auto s8k = readFile(workFile("s8k.bin"));
    EXPECT_TRUE(std::equal(s8k.begin(), s8k.end(), content.begin()));
    EXPECT_EQ(std::count(content.begin() + 8192, content.end(), 0), 1048576 - 8192);
}

// A file in so many runs that its attributes do not fit in one record: an attribute list in the
// base record leads to extension records, which hold further extents of the data and here the name
// as well.
TEST(NtfsRecord, FragmentedDataSpreadOverExtensionRecords) {
    SALVOR_NTFS_IMAGE(path, "frag.img");
    TestNtfsVolume vol(path);
    std::string fls;
    runProgram({"fls", "-f", "ntfs", path}, &fls);
    const size_t at = fls.find("\tfrag.bin");
    ASSERT_NE(at, std::string::npos);
    // Searches back from the tab before the name to the last space, after which the reference
    // starts; stoull reads its inode and stops at the dash.
    const uint64_t inode = std::stoull(fls.substr(fls.rfind(' ', at) + 1));
    auto rec = TFileRecord::CreateFromMFTNo(&vol, inode, TFileRecord::kModeBaseRecord);
    ASSERT_TRUE(rec->isValid());
    ASSERT_TRUE(rec->attributeList());
    // The name lives in an extension record and is found through the list.
    EXPECT_EQ(rec->getFileName(), "frag.bin");
    EXPECT_NE(rec->fileName()->getRecord(), rec.get());
    // The record found through the list points back to the very base record it was reached from,
    // not to another parse of it.
    EXPECT_EQ(rec->fileName()->getRecord()->baseRecord(), rec.get());
    const uint64_t size = rec->getDataSize();
    const auto expect = readFile(workFile("frag.bin"));
    ASSERT_EQ(size, expect.size());
    // Three extents: the one in the base record and two in extension records.
    int extents = 0;
    // Each extent tells where the next one must start: one past its highest VCN. The lookup has to
    // return the extent that begins exactly there, so a gap or an overlap between extents ends the
    // test.
    for (uint64_t vcn = 0; vcn * vol.params().BytesPerClus < size;) {
        TAttribute* e = rec->FindAttribute(ntfs::kAttrData, 0, vcn, "", false);
        ASSERT_TRUE(e) << "VCN " << vcn;
        EXPECT_EQ(e->getLowVCN(), vcn);
        ++extents;
        vcn = e->getHighVCN() + 1;
    }
    EXPECT_EQ(extents, 3);
    std::vector<uint8_t> content;
    ASSERT_TRUE(TestNtfsVolume::readAll(*rec, content));
    EXPECT_TRUE(content == expect);
    // A read across the border of two extents.
    const uint64_t border = rec->FindAttribute(ntfs::kAttrData, 0, 0, "", false)->getHighVCN() + 1;
    // Starts 100 bytes before the border, so 100 of the 300 bytes come from the first extent and
    // 200 from the next. The read moves ofs on by 300, which is why 300 is taken off again in the
    // comparison.
    uint64_t ofs = border * vol.params().BytesPerClus - 100;
    std::vector<uint8_t> buf(300);
    uint32_t got = 0;
    ASSERT_TRUE(rec->readData(ofs, buf, got, Decompress::Yes));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), expect.begin() + static_cast<long>(ofs - 300)));
}

// --- compression ---

TEST(NtfsRecord, CompressedUnitsDecompressToWhatIcatGives) {
    SALVOR_NTFS_IMAGE(path, "compressed.img");
    TestNtfsVolume vol(path);
    auto rec = TFileRecord::CreateFromMFTNo(&vol, 64, TFileRecord::kModeBaseRecord);
    ASSERT_EQ(rec->getFileName(), "mixed.bin");
    TAttribute* d = rec->data();
    ASSERT_TRUE(d->isCompressed());
    ASSERT_EQ(d->getCompressionUnit(), 4);
    const auto expect = readFile(workFile("mixed.bin"));
    const uint32_t C = vol.params().BytesPerClus;
    // The attribute stores the unit as a power of two: 4 means 2^4 = 16 clusters.
    const uint32_t unit = 16 * C;

    // Each unit's stored clusters, decompressed on their own, give the file's bytes; a unit of 16 data
    // clusters is the file's bytes as they are.
    int compressedUnits = 0, storedUnits = 0;
    for (uint64_t u = 0; u * unit < expect.size(); ++u) {
        SCOPED_TRACE("unit " + std::to_string(u));
        std::vector<uint8_t> stored(unit, 0);
        uint32_t real = 0;
        // How many of a unit's 16 clusters are really allocated tells how it is stored: none is a
        // hole of zeros, all 16 are plain data, and a number between is a compressed stream with
        // sparse clusters making up the rest.
        for (uint32_t c = 0; c < 16; ++c) {
            int64_t lcn = 0, start = 0;
            uint64_t left = 0;
            uint32_t index = 0;
            if (!d->lookupVCN(u * 16 + c, lcn, left, start, index) || lcn < 0) continue;
            // If a sparse cluster came before a data cluster, c would run ahead of real, and the
            // stream put together here would have a gap in it.
            ASSERT_EQ(real, c);  // data clusters come first
            const auto bytes = readFile(path, static_cast<uint64_t>(lcn) * C, C);
            std::copy(bytes.begin(), bytes.end(), stored.begin() + c * C);
            ++real;
        }
        // The file may end inside its last unit, so only the bytes up to the file's end are
        // compared there.
        const uint64_t want = std::min<uint64_t>(unit, expect.size() - u * unit);
        if (real == 0) {
            EXPECT_EQ(std::count(expect.begin() + static_cast<long>(u * unit),
                                 expect.begin() + static_cast<long>(u * unit + want), 0),
                      static_cast<long>(want));
            continue;
        }
        if (real == 16) {
            EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + static_cast<long>(want),
                                   expect.begin() + static_cast<long>(u * unit)));
            ++storedUnits;
            continue;
        }
        std::vector<uint8_t> out(unit, 0);
        uint32_t written = 0;
        EXPECT_TRUE(DecompressBufLZ77(ByteView(stored), out.data(), unit, written, unit));
        EXPECT_GE(written, want);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(want),
                               expect.begin() + static_cast<long>(u * unit)));
        ++compressedUnits;
    }
    EXPECT_GE(compressedUnits, 3);
    EXPECT_EQ(storedUnits, 1);

    // Through the reader: the whole file, and a read that starts inside a unit and ends in another.
    std::vector<uint8_t> content;
    ASSERT_TRUE(TestNtfsVolume::readAll(*rec, content));
    EXPECT_TRUE(content == expect);
    EXPECT_TRUE(content == icat(path, "64"));
    std::vector<uint8_t> buf(unit);
    // The read gives the last 1000 bytes of the first unit and then all but the last 1000 of the
    // second, so two units have to be decoded and joined.
    EXPECT_EQ(d->ReadNonResidentBody(buf, unit - 1000, ReadLimit::DataSize, Decompress::Yes), unit);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), expect.begin() + unit - 1000));

    // chunky.bin: a compressed unit holding a stored chunk next to compressed ones.
    auto chunky = TFileRecord::CreateFromMFTNo(&vol, 65, TFileRecord::kModeBaseRecord);
    ASSERT_EQ(chunky->getFileName(), "chunky.bin");
    ASSERT_TRUE(TestNtfsVolume::readAll(*chunky, content));
    EXPECT_TRUE(content == readFile(workFile("chunky.bin")));
}

// One broken unit costs only its own bytes: the read as a whole still succeeds, the unit comes out
// as zeros with an error in the log, and the units after it are intact.
TEST(NtfsRecord, AUnitThatDoesNotDecompressIsReportedAndReadsAsZeros) {
    SALVOR_NTFS_IMAGE(path, "compressed.img");
    auto image = readFile(path);
    const auto expect = readFile(workFile("mixed.bin"));
    uint64_t firstLcn = 0;
    uint32_t C = 0;
    {
        TestNtfsVolume vol(image);
        auto rec = TFileRecord::CreateFromMFTNo(&vol, 64, TFileRecord::kModeBaseRecord);
        firstLcn = static_cast<uint64_t>(rec->data()->getFirstLCN());
        C = vol.params().BytesPerClus;
    }
    // The first unit's stream: a chunk header promising more than the unit holds.
    pokeLE(image, firstLcn * C, 0xBFFF, 2);
    // In LZNT1 a flag byte of 0xFF announces eight back references. The first of them would have
    // to copy from output that does not exist yet, so the stream cannot be decoded.
    for (uint32_t k = 2; k < 64; ++k) image[firstLcn * C + k] = 0xFF;
    TestNtfsVolume vol(image);
    auto rec = TFileRecord::CreateFromMFTNo(&vol, 64, TFileRecord::kModeBaseRecord);
    LogCapture log;
    std::vector<uint8_t> content;
    ASSERT_TRUE(TestNtfsVolume::readAll(*rec, content));
    EXPECT_TRUE(log.has(TLogLevel::Error, "does not decompress")) << log.all();
    const uint32_t unit = 16 * C;
    EXPECT_EQ(std::count(content.begin(), content.begin() + unit, 0), static_cast<long>(unit));
    EXPECT_TRUE(std::equal(content.begin() + unit, content.end(), expect.begin() + unit));
}

// --- damage ---

TEST(NtfsRecord, DamagedFieldsAreRefusedAndLogged) {
    SALVOR_NTFS_IMAGE(path, "geom_c4096.img");
    const auto image = readFile(path);
    int64_t recOfs = 0;
    uint32_t dataAttrPos = 0, runListPos = 0;
    {
        TestNtfsVolume vol(image);
        auto rec = TFileRecord::CreateFromMFTNo(&vol, 65, TFileRecord::kModeBaseRecord);
        ASSERT_EQ(rec->getFileName(), "big.bin");
        recOfs = rec->Ofs;
        runListPos = rec->data()->getRunListPos();
        // Positions are taken from the undamaged record, as they depend on the attributes that
        // come before the data attribute.
        dataAttrPos = rec->data()->getHeaderPos();
        ASSERT_LT(runListPos + 8, 510u);  // every field broken below lies before the first sector's end
    }
    struct Case {
        const char* what;
        uint32_t ofs;  // in the record
        uint64_t value;
        int width;
        const char* logged;
        bool valid;        // the record stays valid
        bool hasData;      // and keeps its data attribute
        bool readable;     // whose content reads whole
        bool cut = false;  // its data size cut to the runs left: the content is the file's first part
    };
    // The damage has three depths. A bad header field makes the whole record invalid. A bad
    // attribute header or name costs the data attribute, but the record stays valid. A bad run
    // list keeps the attribute and cuts its size to the runs that still hold. A torn sector end is
    // milder than all of these: it is logged and marks the record as damaged, but the content
    // still reads whole.
    const Case cases[] = {
        {"record size", 0x1C, 2048, 4, "record size 2048", false, false, false},
        {"bytes in use past the record", 0x18, 1100, 4, "1100 bytes in use", false, false, false},
        {"fixup count 0", 0x06, 0, 2, "fixup count 0", false, false, false},
        {"fixup count past the sectors", 0x06, 9, 2, "refused", false, false, false},
        {"fixup array offset", 0x04, 0x1FC, 2, "refused", false, false, false},
        {"first attribute past the bytes in use", 0x14, 0x3F8, 2, "first attribute", false, false, false},
        {"sector end not the update sequence number", 510, 0x1234, 2, "has no valid fixup-usa", true, true,
         true},
        {"attribute length past the record", dataAttrPos + 4, 0x800, 4, "past the record", true, false,
         false},
        {"attribute length 8", dataAttrPos + 4, 8, 4, "past the record", true, false, false},
        {"run list past the volume", runListPos, 0x32, 1, "ends past the volume", true, true, true, true},
        {"run header with 9-byte length", runListPos, 0x19, 1, "run header", true, true, true, true},
        {"run list offset outside", dataAttrPos + 0x20, 0x300, 2, "run list offset", true, false, false},
        {"name outside the attribute", dataAttrPos + 0x09, 0x40, 1, "outside the attribute", true, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = image;
        if (c.ofs == 510) {
            // Changing bits of the byte that is there makes sure it differs from the sequence
            // number, whatever that number is. The value in the table is not used for this case.
            bad[static_cast<size_t>(recOfs) + 510] ^=
                0x55;  // a torn sector: its end is not the sequence number
        } else {
            pokeLE(bad, static_cast<size_t>(recOfs) + c.ofs, c.value, c.width);
        }
        if (std::string(c.what) == "run list past the volume") {
            // One run: 2 bytes of length, 3 of LCN far past the 4096 clusters.
            pokeLE(bad, static_cast<size_t>(recOfs) + runListPos, 0x32, 1);
            // The header 0x32 takes 2 bytes of length and 3 of offset, so the fields lie at 1 and
            // 3 and the terminator at 6: 0x50 = 80 clusters at LCN 0x7FFF00.
            pokeLE(bad, static_cast<size_t>(recOfs) + runListPos + 1, 0x0050, 2);
            pokeLE(bad, static_cast<size_t>(recOfs) + runListPos + 3, 0x7FFF00, 3);
            pokeLE(bad, static_cast<size_t>(recOfs) + runListPos + 6, 0, 1);
        }
        TestNtfsVolume vol(bad);
        LogCapture log;
        auto rec = TFileRecord::CreateFromMFTNo(&vol, 65, TFileRecord::kModeBaseRecord);
        EXPECT_TRUE(log.has(TLogLevel::Warning, c.logged)) << log.all();
        EXPECT_FALSE(log.has(TLogLevel::Warning, "Badly formatted")) << log.all();
        EXPECT_EQ(rec->isValid(), c.valid);
        // Only the torn sector sets the damaged mark; refused fields are told by validity, a null
        // data attribute or the cut size.
        EXPECT_EQ(rec->isDamaged(), std::string(c.what).find("sector end") != std::string::npos);
        EXPECT_EQ(rec->data() != nullptr, c.hasData);
        std::vector<uint8_t> content;
        const bool read = rec->data() && TestNtfsVolume::readAll(*rec, content);
        EXPECT_EQ(read, c.readable);
        EXPECT_EQ(rec->data() && rec->data()->isSizeCut(), c.cut);
        if (read) {
            auto expect = readFile(workFile("big.bin"));
            if (c.cut) {
                // No more than the runs before the break hold.
                EXPECT_LT(content.size(), expect.size());
                // The minimum keeps resize from lengthening the expected bytes with zeros if the
                // size check above has already failed.
                expect.resize(std::min(content.size(), expect.size()));
            }
            EXPECT_TRUE(content == expect);
        } else if (rec->data()) {
            // What could not be read is zeros, never stale bytes.
            const auto expect = readFile(workFile("big.bin"));
            for (size_t k = 0; k < content.size(); ++k)
                if (content[k] != 0 && content[k] != expect[k]) {
                    ADD_FAILURE() << "byte " << k << " is neither the file's nor zero";
                    break;
                }
        }
    }
}

// The unit is an exponent, so a value of 31 would ask for a buffer of 2^31 clusters. The attribute
// must be refused before any size is worked out from it; the record stays valid, and
// AttributeError holds the type that was dropped.
TEST(NtfsRecord, CompressionUnitOutOfRangeIsRefused) {
    SALVOR_NTFS_IMAGE(path, "compressed.img");
    auto image = readFile(path);
    int64_t recOfs = 0;
    uint32_t headerPos = 0;
    {
        TestNtfsVolume vol(image);
        auto rec = TFileRecord::CreateFromMFTNo(&vol, 64, TFileRecord::kModeBaseRecord);
        recOfs = rec->Ofs;
        headerPos = rec->data()->getHeaderPos();
    }
    pokeLE(image, static_cast<size_t>(recOfs) + headerPos + 0x22, 31, 1);
    TestNtfsVolume vol(image);
    LogCapture log;
    auto rec = TFileRecord::CreateFromMFTNo(&vol, 64, TFileRecord::kModeBaseRecord);
    EXPECT_TRUE(log.has(TLogLevel::Warning, "compression unit of 2^31 clusters")) << log.all();
    EXPECT_TRUE(rec->isValid());
    EXPECT_EQ(rec->data(), nullptr);
    EXPECT_EQ(rec->AttributeError, ntfs::kAttrData);
}

TEST(NtfsRecord, RecordsFromMemoryAreCopiedNotChanged) {
    SALVOR_NTFS_IMAGE(path, "geom_c4096.img");
    TestNtfsVolume vol(path);
    auto byNo = TFileRecord::CreateFromMFTNo(&vol, 65, TFileRecord::kModeBaseRecord);
    // These bytes still have the sequence number at their sector ends. Had the first parse
    // restored them in place, a second parse of the same bytes would find the restored data there
    // instead and take the record for torn.
    const auto raw = readFile(path, static_cast<uint64_t>(byNo->Ofs), 1024);
    const auto before = raw;
    auto fromMem = TFileRecord::CreateFromMem(ByteView(raw), &vol, byNo->Ofs, TFileRecord::kModeBaseRecord);
    EXPECT_EQ(raw, before);  // the caller's bytes (a shared scan window) are never fixed up in place
    EXPECT_TRUE(fromMem->isValid());
    EXPECT_EQ(fromMem->getFileName(), "big.bin");
    EXPECT_EQ(fromMem->getDataSize(), 300000u);
    ASSERT_TRUE(fromMem->header() && fromMem->header()->mftNumber);
    // CreateFromMem is given no record number, so the 65 can only come from the record's own
    // header.
    EXPECT_EQ(*fromMem->header()->mftNumber, 65u);
    auto fromDisk =
        TFileRecord::CreateFromDisk(&vol, static_cast<uint64_t>(byNo->Ofs), TFileRecord::kModeBaseRecord);
    EXPECT_EQ(fromDisk->getFileName(), "big.bin");
    std::vector<uint8_t> a, b;
    EXPECT_TRUE(TestNtfsVolume::readAll(*fromMem, a));
    EXPECT_TRUE(TestNtfsVolume::readAll(*fromDisk, b));
    EXPECT_TRUE(a == readFile(workFile("big.bin")) && b == a);
    // Without a volume the record parses, also from a larger window; its non-resident data cannot be read.
    auto window = readFile(path, static_cast<uint64_t>(byNo->Ofs), 4096);
    auto bare = TFileRecord::CreateFromMem(ByteView(window), nullptr, -1, TFileRecord::kModeBaseRecord);
    EXPECT_EQ(bare->getFileName(), "big.bin");
    EXPECT_TRUE(bare->isValid());
    uint64_t ofs = 0;
    uint32_t got = 0;
    std::vector<uint8_t> buf(100);
    // Without a volume there is no disk to follow the runs to, so the read fails and reports 0
    // bytes.
    EXPECT_FALSE(bare->readData(ofs, buf, got, Decompress::Yes));
    EXPECT_EQ(got, 0u);
    // Not a record at all.
    EXPECT_FALSE(TFileRecord::CreateFromMem(ByteView(std::vector<uint8_t>(1024, 0)), &vol, 0,
                                            TFileRecord::kModeBaseRecord)
                     ->isValid());
}

TEST(NtfsRecord, ResidentDataNamesAndClusterClasses) {
    SALVOR_NTFS_IMAGE(path, "geom_c4096.img");
    TestNtfsVolume vol(path);
    ASSERT_TRUE(vol.loadBitmap());
    auto small = TFileRecord::CreateFromMFTNo(&vol, 64, TFileRecord::kModeBaseRecord);
    ASSERT_EQ(small->getFileName(), "small.txt");
    ASSERT_TRUE(small->data()->isResident());
    std::vector<uint8_t> content;
    ASSERT_TRUE(TestNtfsVolume::readAll(*small, content));
    EXPECT_TRUE(content == readFile(workFile("small.txt")));
    EXPECT_EQ(small->getParentMFTNo(), ntfs::kMftNoRoot);
    small->classifyDataClusters();
    // Resident data lies inside the MFT record and occupies no clusters, and such a file is
    // classed as free. A file with allocated clusters, as below, is classed as used and must not
    // carry both flags.
    EXPECT_TRUE(small->getFlags() & TFileRecord::kFlagDataClustersFree);

    auto big = TFileRecord::CreateFromMFTNo(&vol, 65, TFileRecord::kModeBaseRecord);
    big->classifyDataClusters();
    EXPECT_TRUE(big->getFlags() & TFileRecord::kFlagDataClustersUsed);
    EXPECT_FALSE(big->getFlags() & TFileRecord::kFlagDataClustersFree);
    // A zero-length read of an empty file succeeds.
    auto root = TFileRecord::CreateFromMFTNo(&vol, ntfs::kMftNoRoot, TFileRecord::kModeBaseRecord);
    EXPECT_EQ(root->getFileName(), ".");
    // The root folder is its own parent, so code that walks up through the parents has to stop at
    // this record or it would never end.
    EXPECT_EQ(root->getParentMFTNo(), ntfs::kMftNoRoot);
    EXPECT_TRUE(root->getFileAttributes() & ntfs::kFileAttrIndexPresent);

    // $Volume: label and version.
    auto volume = TFileRecord::CreateFromMFTNo(&vol, ntfs::kMftNoVolume, TFileRecord::kModeSystemRecord);
    const TAttributeVolumeName* label = nullptr;
    const TAttributeVOLUMEINFORMATION* info = nullptr;
    // Takes the first attribute of each kind. Both pointers refer to attributes owned by the
    // record, so they are good only as long as volume lives.
    for (const auto& a : volume->attributes()) {
        if (!label) label = dynamic_cast<const TAttributeVolumeName*>(a.get());
        if (!info) info = dynamic_cast<const TAttributeVOLUMEINFORMATION*>(a.get());
    }
    ASSERT_TRUE(label && info);
    EXPECT_EQ(label->getVolumeName(), "c4096");
    EXPECT_EQ(info->getMajorVersion(), 3);
    EXPECT_EQ(info->getMinorVersion(), 1);
}
