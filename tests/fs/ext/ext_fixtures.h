#pragma once
// Helpers of the EXT reader tests: the images of tests/fixtures/make_ext_images.sh (made once per build
// tree), The Sleuth Kit as the oracle (fls listings, icat digests in one batch), and salvor-probe runs.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_images.h"
#include "support/probe_run.h"
#include "support/run_program.h"

namespace salvor::test {

// The path of a fixture image, made on first use. Empty when it could not be made; *whyNot says why.
inline std::string extImage(const std::string& name, std::string* whyNot) {
    return fixtureImage("make_ext_images.sh", fixtureFolder("ext"), name, whyNot);
}

#define SALVOR_EXT_IMAGE(var, name) SALVOR_FIXTURE_IMAGE(var, ::salvor::test::extImage, name)

// One entry of fls -r -p -l.
struct TskEntry {
    std::string path;
    char kind = 'r';  // r, d, l, p (FIFO) ...
    bool deleted = false;
    uint64_t inode = 0;
    int64_t modified = 0;
    int64_t size = 0;
};

// fls -r -p -l (-d: deleted entries only) of the EXT volume at the sector offset.
inline std::vector<TskEntry> flsListing(const std::string& image, uint64_t sectorOffset, bool deletedOnly) {
    std::vector<std::string> argv = {"fls", "-f", "ext", "-r", "-p", "-l"};
    if (deletedOnly) argv.push_back("-d");
    if (sectorOffset) argv.insert(argv.end(), {"-o", std::to_string(sectorOffset)});
    argv.push_back(image);
    std::string out;
    if (runProgram(argv, &out) != 0) return {};
    std::vector<TskEntry> list;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto cols = splitTabs(line);
        if (cols.size() < 7 || cols[1].rfind("$OrphanFiles", 0) == 0) continue;
        TskEntry e;
        const std::string& k = cols[0];  // "r/r * 20:"
        e.kind = k.size() > 2 ? k[2] : '?';
        e.deleted = k.find(" * ") != std::string::npos;
        e.inode = std::stoull(k.substr(k.find_last_of(' ', k.size() - 2) + 1));
        e.path = cols[1];
        e.modified = parseTskTime(cols[2]);
        e.size = std::stoll(cols[6]);
        list.push_back(e);
    }
    return list;
}

// The MD5 of each inode's content as icat gives it, all in one shell run.
inline std::map<uint64_t, std::string> icatDigests(const std::string& image, uint64_t sectorOffset,
                                                   const std::vector<uint64_t>& inodes) {
    std::string script = "for i in \"$@\"; do printf '%s ' $i; icat -f ext -o " +
                         std::to_string(sectorOffset) + " '" + image + "' $i | md5sum; done";
    std::vector<std::string> argv = {"bash", "-c", script, "icat-batch"};
    for (uint64_t i : inodes) argv.push_back(std::to_string(i));
    std::string out;
    std::map<uint64_t, std::string> digests;
    if (runProgram(argv, &out) != 0) return digests;
    std::istringstream lines(out);
    for (uint64_t inode = 0; lines >> inode;) {
        std::string md5, dash;
        lines >> md5 >> dash;
        digests[inode] = md5;
    }
    return digests;
}

// One row of a salvor-probe listing.
struct ProbeRow {
    int64_t size = 0;
    std::string kind;
    std::string flags;
    int64_t modified = 0;
    std::string md5;
};

// path -> row of a probe listing.
inline std::map<std::string, ProbeRow> parseProbeListing(const std::string& out) {
    std::map<std::string, ProbeRow> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = splitTabs(line);
        if (f.size() < 5) continue;
        ProbeRow r;
        r.size = std::stoll(f[1]);
        r.kind = f[2];
        r.flags = f[3];
        r.modified = parseTskTime(f[4]);
        if (f.size() > 5) r.md5 = f[5];
        rows[f[0]] = r;
    }
    return rows;
}

}  // namespace salvor::test
