/*
 * Exercises the bulk analyser, which recognises files by a table of signature rows. Windows of
 * filler bytes with signatures planted in them go to matchRow directly, or through an in-memory
 * disk to analyseStream, and the row or MIME type that comes back is compared. Other tests write
 * external signature files, some of them damaged, and check which rows join the table and what is
 * logged, then how the rows share a scan matcher of limited size. Many expectations are row
 * numbers, so inserting or reordering built-in rows shifts them.
 */
#include "carving/bulk_analyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "carving/bulk_signatures.h"
#include "core/stream.h"
#include "platform/temp_folder.h"
#include "support/captured_log.h"
#include "support/carving_signatures.h"

namespace salvor {
namespace {

// A disk's bytes in memory behind the stream interface the analysers read through.
class MemoryDataStream : public TDataStream {
public:
    explicit MemoryDataStream(std::vector<uint8_t> bytes) : fBytes(std::move(bytes)) {}
    uint32_t getBlockSize() override { return 512; }
    uint64_t getSize() override { return fBytes.size(); }
    uint64_t getPosition() override { return fPosition; }
    bool open(int) override { return true; }
    void close() override {}
    bool seek(int origin, int64_t offset) override {
        const int64_t base = origin == kFromStart     ? 0
                             : origin == kFromCurrent ? int64_t(fPosition)
                                                      : int64_t(fBytes.size());
        // An offset from the end counts backwards: with 2048 bytes, 512 from the end is position
        // 1536.
        const int64_t to = origin == kFromEnd ? base - offset : base + offset;
        // The position just past the last byte is refused too, and a refused seek leaves the
        // position as it was.
        if (to < 0 || uint64_t(to) >= fBytes.size()) return false;
        fPosition = uint64_t(to);
        return true;
    }

protected:
    uint32_t readImpl(uint32_t count, uint8_t* dest) override {
        // Shortens a read at the end of the bytes. The subtraction cannot wrap, because seeks stay
        // inside the bytes and reads stop at their end.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, fBytes.size() - fPosition));
        std::memcpy(dest, fBytes.data() + fPosition, n);
        fPosition += n;
        return n;
    }
    std::span<const uint8_t> getDataImpl(uint32_t count) override {
        // All or nothing, unlike readImpl: when fewer than count bytes are left, the span is empty
        // and the position stays. Comparing against the remainder avoids an overflow in fPosition
        // + count.
        if (fPosition > fBytes.size() || count > fBytes.size() - fPosition) return {};
        // The span points into fBytes, so it is valid only while this stream lives.
        std::span<const uint8_t> s(fBytes.data() + fPosition, count);
        fPosition += count;
        return s;
    }

private:
    std::vector<uint8_t> fBytes;
    uint64_t fPosition = 0;
};

constexpr uint8_t kFiller = 0x5A;  // starts no row's signature

// Plants each part of a signature at its offset in a window of filler. The copy is unchecked:
// offset plus length must stay within size.
std::vector<uint8_t> windowWith(const test::NaiveSignature& sig, size_t size = TSigMatcher::kBulkWindow) {
    std::vector<uint8_t> w(size, kFiller);
    for (const SignaturePart& part : sig.parts)
        std::copy(part.bytes.begin(), part.bytes.end(), w.begin() + part.offset);
    return w;
}

// Runs the analyser at a position of the bytes: the result, or an empty MIME type for no detection.
TAnalyseResult analyseAt(TBulkStreamAnalyser& bulk, const std::vector<uint8_t>& bytes, uint64_t position) {
    MemoryDataStream disk(bytes);
    TComfortDataStream stream(&disk);
    // The position must lie inside the bytes, or the seek fails and the test with it.
    EXPECT_TRUE(stream.seek(TDataStream::kFromStart, static_cast<int64_t>(position)));
    TAnalyseResult result;
    // Clearing drops whatever a failed analysis left in the result, so callers can test for an
    // empty MIME type.
    if (!bulk.analyseStream(stream, result)) result.clear();
    return result;
}

// Uses the naive matcher as an independent reference: each built-in signature is planted alone,
// and the analyser must name the lowest row that the reference finds. The signatures have to be
// added in table order, because their indices are compared with row numbers.
TEST(TBulkStreamAnalyser, FindsEveryBuiltInRowAloneOverAFiller) {
    TBulkStreamAnalyser bulk("");
    ASSERT_EQ(bulk.rows().size(), size_t{TBulkStreamAnalyser::kBuiltInRows});
    test::NaiveSigMatcher naive;
    for (const test::NaiveSignature& sig : test::builtInRowSignatures(true))
        naive.add(sig.analyser, sig.parts);
    // If the filler matched anything by itself, a hit below could not be credited to the planted
    // row.
    EXPECT_EQ(naive.match(std::vector<uint8_t>(TSigMatcher::kBulkWindow, kFiller)).none(), true);

    const auto& sigs = naive.signatures();
    for (size_t i = 0; i < sigs.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const auto window = windowWith(sigs[i]);
        const AnalyserSet rows = naive.match(window);
        // This also guarantees that the search for the lowest set row below comes to an end.
        ASSERT_TRUE(rows.test(i));
        // The bytes of one row may satisfy an earlier one as well, so the expected row is the
        // lowest match and not always i.
        size_t lowest = 0;
        while (!rows.test(lowest)) ++lowest;
        EXPECT_EQ(bulk.matchRow(window), int(lowest));

        // Through the stream, two blocks into a disk.
        std::vector<uint8_t> disk(1024 + window.size(), kFiller);
        std::copy(window.begin(), window.end(), disk.begin() + 1024);
        const TAnalyseResult r = analyseAt(bulk, disk, 1024);
        EXPECT_EQ(r.mimeType, bulk.rows()[lowest]->mimeType);
        EXPECT_EQ(r.start, 1024u);
        // A signature shows where a file starts but not where it ends: the end stays 0 and openEnd
        // is set.
        EXPECT_EQ(r.end, 0u);
        EXPECT_TRUE(r.openEnd);
        EXPECT_EQ(r.analyser, &bulk);
    }
}

TEST(TBulkStreamAnalyser, ReportsTheFirstMatchingRowOfTheTable) {
    TBulkStreamAnalyser bulk("");
    // Lays several pieces over one filler window; the length comes from the string, so embedded
    // zero bytes are copied too.
    auto text = [](std::initializer_list<std::pair<size_t, std::string>> pieces) {
        std::vector<uint8_t> w(TSigMatcher::kBulkWindow, kFiller);
        for (const auto& [at, s] : pieces) std::memcpy(w.data() + at, s.data(), s.size());
        return w;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> window;
        // The lowest matching row, or -1 when no row matches.
        int row;
    };
    // The explicit length keeps the zeros; built from the literal alone, the string would stop
    // after 0x40.
    const std::string mzHeader = std::string("\x40\0\0\0", 4);
    // Near misses sit beside the hits. In the two PostScript headers the byte at 15 differs: 'E'
    // in the EPS text, 0x0D in the Illustrator one, and only the latter reaches row 192.
    const Case cases[] = {
        {"PDF", text({{0, "%PDF-1.4"}}), 5},
        {"EPS: rows 0 and 193, not 192", text({{0, "%!PS-Adobe-3.0 EPSF-3.0"}}), 0},
        {"Illustrator: 0D at 15", text({{0, "%!PS-Adobe-3.0 \r"}}), 192},
        {"EXE", text({{0, "MZ"}, {24, mzHeader}}), 195},
        {"MZ alone", text({{0, "MZ"}}), -1},
        // The DOS stub's text at 78 comes first in the table.
        {"EXE with its DOS stub",
         text({{0, "MZ"}, {24, mzHeader}, {78, "This program cannot be run in DOS mode"}}), 47},
        {"tar", text({{257, std::string("ustar\0", 6)}}), 18},
        {"GNU tar", text({{257, std::string("ustar  \0", 8)}}), 18},
        {"an Entourage file without extension",
         text({{0, std::string("\0\0\0\3\0\0\0\1\0\0\0\0\0\0\0\0", 16)}}), 87},
        {"mbox", text({{0, "From ???@???"}}), 129},
        {"mbox text with a real sender", text({{0, "From bob@host"}}), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bulk.matchRow(c.window), c.row);
    }
    // Ties two of the row numbers used above to their table entries, so that a shifted table shows
    // up here as well.
    EXPECT_EQ(bulk.rows()[87]->extension, "");
    EXPECT_EQ(bulk.rows()[195]->mimeType, "application/x-exe");

    // A program with the DOS stub's text is a library only when its PE header says so.
    auto peFile = [&](uint16_t characteristics) {
        // Builds the least that a PE file needs: the little-endian value at 0x3C points to the
        // "PE" mark at 0x80. The stub text fills 78 to 115 and so ends before 0x80 (128).
        auto w = text({{0, "MZ"},
                       {24, mzHeader},
                       {0x3C, std::string("\x80\0\0\0", 4)},
                       {78, "This program cannot be run in DOS mode"},
                       {0x80, std::string("PE\0\0", 4)}});
        // The characteristics field lies 22 bytes into the PE header, after the 4-byte mark and 18
        // bytes of the file header, low byte first: 0x2022 is stored as 22 20.
        w[0x80 + 22] = static_cast<uint8_t>(characteristics);
        w[0x80 + 23] = static_cast<uint8_t>(characteristics >> 8);
        return w;
    };
    // The two values differ only in 0x2000, the flag that marks a library.
    EXPECT_EQ(analyseAt(bulk, peFile(0x0022), 0).mimeType, "application/x-exe");
    EXPECT_EQ(analyseAt(bulk, peFile(0x2022), 0).mimeType, "application/x-dll");
    // With no PE header to consult, the stub text alone gives the library type.
    EXPECT_EQ(analyseAt(bulk, text({{0, "MZ"}, {78, "This program cannot be run in DOS mode"}}), 0).mimeType,
              "application/x-dll");

    // Nothing is found in the last 1023 bytes of a disk.
    auto pdf = text({{0, "%PDF"}});
    EXPECT_EQ(analyseAt(bulk, pdf, 0).mimeType, "document/pdf");
    // One byte less than a full window is enough to lose the detection, although the signature
    // itself is still complete.
    pdf.pop_back();
    EXPECT_EQ(analyseAt(bulk, pdf, 0).mimeType, "");
}

TEST(TBulkStreamAnalyser, NamesAMimeEntryPerRow) {
    TBulkStreamAnalyser bulk("");
    const auto& entries = bulk.mimeEntries();
    // Entries run parallel to rows, so entry 5 describes row 5; with no external file there are
    // 199 of both.
    ASSERT_EQ(entries.size(), 199u);
    EXPECT_EQ(entries[5].mimeType, "document/pdf");
    EXPECT_EQ(entries[5].extension, "pdf");
    EXPECT_EQ(entries[5].iconKey, "ico_photoicon");
    EXPECT_EQ(entries[5].description, "Bulk format: pdf");
    // Row 87 has no extension, so its description ends after the colon and blank.
    EXPECT_EQ(entries[87].description, "Bulk format: ");
}

// --- the external signature file ---

std::vector<uint8_t> record(const std::string& ext, const std::string& mime, const std::string& sig1,
                            uint16_t ofs1, const std::string& sig2 = "",
                            uint16_t ofs2 = TFileSignature::kNoSecondPart) {
    TFileSignature row(mime, ext, std::vector<uint8_t>(sig1.begin(), sig1.end()), ofs1,
                       std::vector<uint8_t>(sig2.begin(), sig2.end()), ofs2);
    // SaveToStream writes nothing for a row without this flag, so the record would come out empty.
    row.flags = TFileSignature::kExternal;
    TMemoryStream out;
    row.SaveToStream(out);
    return out.bytes();
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string writeFile(const test::TempFolder& dir, const std::vector<uint8_t>& bytes) {
    const std::string path = dir / "extsig.dat";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Like windowWith for a single piece; offset plus length must stay within the window.
std::vector<uint8_t> planted(uint16_t offset, const std::string& bytes) {
    std::vector<uint8_t> w(TSigMatcher::kBulkWindow, kFiller);
    std::memcpy(w.data() + offset, bytes.data(), bytes.size());
    return w;
}

TEST(TFileSignature, WritesOnlyExternalRowsAndReadsThemBack) {
    TFileSignature builtIn("image/x-a", "a", {1, 2}, 3);
    TMemoryStream none;
    builtIn.SaveToStream(none);
    EXPECT_TRUE(none.bytes().empty());

    const auto bytes = record("q1", "application/x-q1", std::string("Q1\0\xFF", 4), 7, "end", 500);
    // One sync byte, four 4-byte lengths, the texts of 2, 16, 4 and 3 bytes, and 6 bytes of
    // fixed-size fields: 48 in all.
    EXPECT_EQ(bytes.size(), 1 + 4 * 4 + 2 + 16 + 4 + 3 + 6u);
    EXPECT_EQ(bytes[0], 0xCC);
    TCustomMemoryStream in(bytes.data(), int64_t(bytes.size()));
    TFileSignature row;
    ASSERT_TRUE(row.LoadFromStream(in));
    EXPECT_EQ(row.extension, "q1");
    EXPECT_EQ(row.mimeType, "application/x-q1");
    EXPECT_EQ(row.signature1, (std::vector<uint8_t>{'Q', '1', 0, 0xFF}));
    EXPECT_EQ(row.offset1, 7);
    EXPECT_EQ(row.signature2, (std::vector<uint8_t>{'e', 'n', 'd'}));
    EXPECT_EQ(row.offset2, 500);
    EXPECT_EQ(row.flags, TFileSignature::kExternal);
    // Bytes that cannot be printed appear as #x and two lowercase hex digits; the next line shows
    // that '~' is escaped as well, while '}' and the blank are kept.
    EXPECT_EQ(TFileSignature::printable(row.signature1, row.offset1), "       ofs 7: Q1#x00#xff");
    EXPECT_EQ(TFileSignature::printable({'}', '~', ' '}, 0), "       ofs 0: }#x7e ");
}

TEST(TBulkStreamAnalyser, TakesGoodExternalRowsAndSkipsDamage) {
    const auto good1 = record("q1", "application/x-q1", "QQ11", 0);
    const auto good2 = record("q2", "application/x-q2", "Q2", 100, "22", 590);
    auto hugeLength = record("bad", "application/x-bad", "BAD", 0);
    const uint8_t fourGiB[] = {0xF0, 0xFF, 0xFF, 0xFF};  // the extension's length, 0xFFFFFFF0
    // The extension's length follows the sync byte, low byte first. The loader must reject it
    // without trusting it as a distance to skip, since the good record behind it is still
    // expected.
    std::copy(std::begin(fourGiB), std::end(fourGiB), hugeLength.begin() + 1);
    const std::vector<uint8_t> junk{0x01, 0x02, 0x03};

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<std::string> added;  // MIME types of the rows taken, in order
        std::vector<const char*> logged;
    };
    // good1 takes 1 + 16 + 2 + 16 + 4 + 6 = 45 bytes, so the first stray byte is at 45 and the
    // message names position 46, just after it. "FAR" at 598 and "AR" at 599 both end at 601 and
    // are refused, while the "22" of good2 ends at 592 and is taken.
    const Case cases[] = {
        {"one record",
         good1,
         {"application/x-q1"},
         {"Adding external signature: q1, application/x-q1, 1, sig1:        ofs 0: QQ11 @ofs=0"}},
        {"good, three stray bytes, good",
         good1 + junk + good2,
         {"application/x-q1", "application/x-q2"},
         {"Sync byte $CC at stream pos 46 not found.", "3 bytes without a record skipped"}},
        {"a record cut short",
         good1 + std::vector<uint8_t>(good2.begin(), good2.begin() + 20),
         {"application/x-q1"},
         {"occured loading"}},
        {"a length of 4 GiB", hugeLength + good2, {"application/x-q2"}, {"extension of 4294967280 bytes"}},
        {"a part beyond the window",
         record("far", "application/x-far", "FAR", 598) + good1,
         {"application/x-q1"},
         {"ends beyond the window"}},
        {"a second part beyond the window",
         record("far", "application/x-far", "F", 0, "AR", 599),
         {},
         {"ends beyond the window"}},
        {"an empty first signature", record("e", "application/x-e", "", 0), {}, {"first signature is empty"}},
        {"a path in the MIME type", record("x", "../../x", "XX", 0), {}, {"not of the form major/minor"}},
        {"a path in the extension", record("/../x", "application/x", "XX", 0), {}, {"the extension holds"}},
        {"nothing but junk", std::vector<uint8_t>(5000, 0x00), {}, {"5000 bytes without a record"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder dir;
        // The capture must exist before the analyser, whose constructor loads the file and logs.
        test::CapturedLog log;
        TBulkStreamAnalyser bulk(writeFile(dir, c.file));
        ASSERT_GE(bulk.rows().size(), size_t{TBulkStreamAnalyser::kBuiltInRows});
        std::vector<std::string> added;
        // External rows are appended, so whatever follows the built-in count came from the file.
        for (size_t i = TBulkStreamAnalyser::kBuiltInRows; i < bulk.rows().size(); ++i)
            added.push_back(bulk.rows()[i]->mimeType);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(bulk.mimeEntries().size(), bulk.rows().size());
        for (const char* line : c.logged) EXPECT_EQ(log.count(line), 1) << line << "\n" << log.all();
        // A damaged stretch is reported once and not per byte: even 5000 zeros may give at most
        // one such line.
        EXPECT_LE(log.count("Sync byte"), 1);
        // The built-in rows work whatever the file held.
        EXPECT_EQ(bulk.matchRow(planted(0, "%PDF")), 5);
    }
}

TEST(TBulkStreamAnalyser, MatchesExternalRowsAfterTheBuiltInOnes) {
    test::TempFolder dir;
    const std::string q2 = std::string("Q2\0", 3);
    // The first record repeats the signature of built-in row 5 and the second needs two parts;
    // they become rows 199 and 200.
    TBulkStreamAnalyser bulk(writeFile(dir, record("q1", "application/x-q1", "%PDF", 0) +
                                                record("q2", "application/x-q2", q2, 100, "22", 590)));
    ASSERT_EQ(bulk.rows().size(), 201u);
    EXPECT_EQ(bulk.matchRow(planted(0, "%PDF")), 5);  // the built-in row comes first
    auto w = planted(100, q2);
    // Only the first part is present so far, and a row matches only when both are.
    EXPECT_EQ(bulk.matchRow(w), -1);
    std::memcpy(w.data() + 590, "22", 2);
    EXPECT_EQ(bulk.matchRow(w), 200);
    EXPECT_EQ(analyseAt(bulk, w, 0).mimeType, "application/x-q2");
}

TEST(TBulkStreamAnalyser, LogsWhenThereIsNoFile) {
    test::TempFolder dir;
    {
        test::CapturedLog log;
        TBulkStreamAnalyser bulk("");
        // An empty name is a normal setup and logged as information, whereas a named file that is
        // missing is an error; the built-in rows remain in both cases.
        EXPECT_TRUE(log.has(TLogLevel::Info, "No external signature filename defined."));
        EXPECT_EQ(bulk.rows().size(), 199u);
    }
    test::CapturedLog log;
    TBulkStreamAnalyser bulk(dir / "missing.dat");
    EXPECT_TRUE(log.has(TLogLevel::Error, "occured loading"));
    EXPECT_EQ(bulk.rows().size(), 199u);
    EXPECT_EQ(bulk.matchRow(planted(0, "%PDF")), 5);
}

// Offers 3, 4 and 5 external rows; the table must stop at 199 + 3 = 202, with a single message
// however many rows are refused.
TEST(TBulkStreamAnalyser, TakesAtMostThreeExternalRowsSoTheScanMatcherHasRoom) {
    for (int count = 3; count <= 5; ++count) {
        SCOPED_TRACE(std::to_string(count) + " rows");
        std::vector<uint8_t> file;
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            file = file + record("x" + n, "application/x-ext" + n, "EXT" + n, 0);
        }
        test::TempFolder dir;
        test::CapturedLog log;
        TBulkStreamAnalyser bulk(writeFile(dir, file));
        EXPECT_EQ(bulk.rows().size(), 202u);
        EXPECT_EQ(log.count("external signature rows refused"), count > 3 ? 1 : 0);
        // The third external row has index 199 + 2 = 201; the fourth is either refused or not in
        // the file, so its text finds nothing.
        EXPECT_EQ(bulk.matchRow(planted(0, "EXT2")), 201);
        EXPECT_EQ(bulk.matchRow(planted(0, "EXT3")), -1);

        // The scan's matcher: the formats' signatures first, then every row of this analyser.
        TSigMatcher scan;
        for (const test::NaiveSignature& sig : test::formatSignatures())
            scan.addSignatureParts(sig.analyser, sig.parts);
        bulk.registerSignatures(scan, test::kBulkAnalyser);
        // Linking comes after the last signature is added and before the first match.
        scan.link();
        // Of these 255 signatures 202 are this analyser's rows, which leaves 53 for the formats; a
        // further format signature uses up room that the limit of three was chosen to fit.
        EXPECT_EQ(scan.getSignatureCount(), 255);
        EXPECT_EQ(log.count(TLogLevel::Error, "not preselected"), 0);
        EXPECT_TRUE(scan.match(planted(0, "EXT2")).test(test::kBulkAnalyser));
    }
}

TEST(TBulkStreamAnalyser, RegistersOnlyWhatTheScanMatcherStillTakes) {
    TBulkStreamAnalyser bulk("");
    TSigMatcher scan;
    // Uses up 100 places with signatures that differ in their first byte.
    for (int i = 0; i < 100; ++i) scan.addSignature(1, std::vector<uint8_t>{uint8_t(i), 0xEE}, 0);
    test::CapturedLog log;
    bulk.registerSignatures(scan, test::kBulkAnalyser);
    EXPECT_EQ(scan.getSignatureCount(), 256);
    // The matcher stops at 256, so 256 - 100 = 156 rows fit, 0 to 155, and the other 43 are named
    // in one message.
    EXPECT_EQ(log.count(TLogLevel::Error, "rows 156 to 198 are not preselected"), 1);
    EXPECT_EQ(log.count(TLogLevel::Error, "refused"), 0);
}

}  // namespace
}  // namespace salvor
