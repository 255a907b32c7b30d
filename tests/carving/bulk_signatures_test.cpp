/*
 * Checks the built-in signature table in two ways: cell by cell against the CSV in the source
 * tree, and by counts and hand-picked rows that need no CSV. The first test turns each table row
 * into the CSV's text form, bytes through hexOf and offsets through std::to_string, so a mismatch
 * prints readable values. The second holds fixed figures, so adding or removing a row means
 * changing the CSV and those figures together.
 */
#include "carving/bulk_signatures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace salvor {
namespace {

// The table's CSV has no quoted cells: MIME types and extensions hold no comma, signatures are hex.
std::vector<std::vector<std::string>> readCsv(const std::string& path) {
    // A file that cannot be opened gives no rows, which the caller's row count check then reports.
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        // std::getline yields no cell after a final comma, so "a,," gives only "a" and "". The
        // missing last cell is added here; without it, rows with no second signature would have 6
        // cells, not 7.
        if (!line.empty() && line.back() == ',') cells.emplace_back();
        rows.push_back(cells);
    }
    return rows;
}

std::string hexOf(std::string_view bytes) {
    std::string out;
    static const char* kDigits = "0123456789ABCDEF";
    // Unsigned, because a byte such as 0xD9 held in a signed char would give a negative index into
    // kDigits.
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

TEST(BuiltInSignatures, AgreeWithTheCsvTheyAreGeneratedFrom) {
    const auto csv = readCsv(std::string(SALVOR_SOURCE_DIR) + "/tests/data/carving/builtin_signatures.csv");
    ASSERT_EQ(csv.size(), kBuiltInSignatureCount + 1);
    EXPECT_EQ(csv[0], (std::vector<std::string>{"row", "mime_type", "extension", "offset1", "signature1",
                                                "offset2", "signature2"}));
    const auto table = builtInSignatures();
    ASSERT_EQ(table.size(), kBuiltInSignatureCount);
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const auto& cells = csv[i + 1];
        ASSERT_EQ(cells.size(), 7u);
        const BuiltInSignature& row = table[i];
        EXPECT_EQ(cells[0], std::to_string(i));
        EXPECT_EQ(cells[1], row.mimeType);
        EXPECT_EQ(cells[2], row.extension);
        EXPECT_EQ(cells[3], std::to_string(row.offset1));
        EXPECT_EQ(cells[4], hexOf(row.signature1));
        EXPECT_EQ(cells[5], row.offset2 == kNoSecondOffset ? "" : std::to_string(row.offset2));
        EXPECT_EQ(cells[6], hexOf(row.signature2));
    }
}

TEST(BuiltInSignatures, HaveTheTablesShape) {
    const auto table = builtInSignatures();
    std::set<std::string> mimeTypes;
    std::set<std::pair<std::string, std::string>> signatures;
    size_t twoPart = 0, deepest = 0;
    std::vector<uint16_t> secondOffsets;
    for (size_t i = 0; i < table.size(); ++i) {
        const BuiltInSignature& row = table[i];
        SCOPED_TRACE("row " + std::to_string(i));
        mimeTypes.insert(row.mimeType);
        EXPECT_FALSE(row.signature1.empty());
        deepest = std::max(deepest, row.offset1 + row.signature1.size());
        // The second part belongs to the key: two rows may share offset and first signature as
        // long as their second parts differ.
        const std::string second = row.offset2 == kNoSecondOffset
                                       ? ""
                                       : std::to_string(row.offset2) + ":" + std::string(row.signature2);
        EXPECT_TRUE(
            signatures.emplace(std::to_string(row.offset1) + ":" + std::string(row.signature1), second)
                .second)
            << "the same signature as an earlier row";
        if (row.offset2 != kNoSecondOffset) {
            // Together with the count of 181 one-part rows below, this fixes the layout: rows 0 to
            // 180 have one part, rows 181 to 198 two.
            EXPECT_GE(i, 181u) << "two-part rows come last";
            EXPECT_FALSE(row.signature2.empty());
            ++twoPart;
            secondOffsets.push_back(row.offset2);
            deepest = std::max(deepest, row.offset2 + row.signature2.size());
        } else {
            EXPECT_TRUE(row.signature2.empty());
        }
    }
    EXPECT_EQ(table.size() - twoPart, 181u);
    EXPECT_EQ(twoPart, 18u);
    EXPECT_EQ(mimeTypes.size(), 157u);
    EXPECT_EQ(deepest, 532u);
    EXPECT_EQ(secondOffsets,
              (std::vector<uint16_t>{64, 32, 528, 512, 132, 132, 8, 5, 199, 74, 8, 15, 15, 4, 24, 9, 8, 8}));
    // Rows whose cells are easy to carry over wrongly.
    EXPECT_EQ(std::string(table[87].extension), "");
    EXPECT_EQ(std::string(table[88].extension), "");
    EXPECT_EQ(table[129].signature1, "From ???@???");
    // "ustar" alone: POSIX archives follow it with a zero, GNU archives with two blanks and a zero.
    EXPECT_EQ(table[18].signature1, "ustar");
    EXPECT_EQ(table[18].offset1, 257);
    EXPECT_EQ(table[0].signature1, "%!PS-Adobe-3.0 EPSF");
    // The length is given because a string_view made from the bare literal would stop at the first
    // zero, after "W": 12 letters of two bytes make 24.
    EXPECT_EQ(table[20].signature1, std::string_view("W\0o\0r\0d\0D\0o\0c\0u\0m\0e\0n\0t\0", 24));
}

}  // namespace
}  // namespace salvor
