#pragma once
// Two small volumes whose mount goes on without one structure when that structure's sectors fail: a
// Joliet disc made by genisoimage (its Joliet root folder), and the HFS+ volume of xorriso's hybrid image
// cut out of its partition map (the catalog file's header node). Both hold a.txt and sub/b.txt. Where
// each structure lies is read from the images, so that a test can make exactly those sectors fail.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/temp_folder.h"
#include "support/run_program.h"

namespace salvor::test {

struct PassedOverImages {
    std::string iso;
    uint32_t jolietRoot = 0;  // the 2048-byte block of the Joliet root folder
    std::string hfs;
    uint64_t catalog = 0;    // the byte where the catalog file starts, in hfs
    uint64_t nodeBytes = 0;  // the catalog's node size: the header node's bytes

    // Makes both images in dir; "" when they are there, otherwise why not.
    static std::string make(const std::string& dir, PassedOverImages& out) {
        const std::string tree = dir + "/tree";
        std::filesystem::create_directories(tree + "/sub");
        std::ofstream(tree + "/a.txt") << "hello\n" << std::flush;
        std::ofstream(tree + "/sub/b.txt") << "world\n" << std::flush;

        out.iso = dir + "/joliet.iso";
        if (runProgram({findProgram("genisoimage"), "-quiet", "-J", "-o", out.iso, tree}) != 0)
            return "genisoimage failed";
        // The supplementary volume descriptor at block 17; its root record's extent at byte 156 + 2.
        const std::string disc = readFile(out.iso);
        if (disc.size() < 18 * 2048) return "genisoimage wrote no Joliet descriptor";
        out.jolietRoot = le32(disc, 17 * 2048 + 156 + 2);

        const std::string hybrid = dir + "/hybrid.iso";
        if (runProgram(
                {findProgram("xorriso"), "-as", "mkisofs", "-quiet", "-hfsplus", "-o", hybrid, tree}) != 0)
            return "xorriso failed";
        const std::string b = readFile(hybrid);
        uint64_t start = 0;
        for (uint64_t at = 2048; at + 2048 <= b.size() && start == 0; at += 2048)
            if (b.compare(at + 1024, 2, "H+") == 0) start = at;
        if (start == 0) return "xorriso wrote no HFS+ volume header";
        const uint64_t header = start + 1024;
        const uint64_t blockSize = be32(b, header + 40);
        const uint64_t bytes = be32(b, header + 44) * blockSize;
        if (blockSize == 0 || start + bytes > b.size())
            return "the HFS+ volume header does not fit the image";
        out.hfs = dir + "/hfs.img";
        std::ofstream(out.hfs, std::ios::binary) << b.substr(start, bytes) << std::flush;
        // The catalog fork's first extent (volume header byte 272 + 16); the node size is the 16-bit field
        // at byte 32 of the header node.
        out.catalog = be32(b, header + 272 + 16) * blockSize;
        if (start + out.catalog + 34 > b.size()) return "the HFS+ catalog lies outside the image";
        out.nodeBytes = be32(b, start + out.catalog + 32 - 2) & 0xFFFF;
        return {};
    }

private:
    static uint32_t be32(const std::string& b, uint64_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
        return v;
    }
    static uint32_t le32(const std::string& b, uint64_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
        return v;
    }
};

}  // namespace salvor::test
