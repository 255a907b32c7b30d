#pragma once
// Helpers of the HFS+ reader tests: the images of tests/fixtures/make_hfs_images.sh (made once per build
// tree) and The Sleuth Kit as the oracle (fls listings, icat digests of data and resource forks in one
// batch).

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_images.h"
#include "support/probe_run.h"
#include "support/run_program.h"

namespace salvor::test {

inline std::string hfsImage(const std::string& name, std::string* whyNot) {
    return fixtureImage("make_hfs_images.sh", fixtureFolder("hfs"), name, whyNot);
}

#define SALVOR_HFS_IMAGE(var, name) SALVOR_FIXTURE_IMAGE(var, ::salvor::test::hfsImage, name)

// One entry of fls -r -p -l, the volume's own special files ("$...") left out.
struct HfsEntry {
    std::string path;
    bool folder = false;
    uint64_t id = 0;
    int64_t modified = 0;
    int64_t size = 0;
};

// The sector where the Apple_HFS partition of an image starts (mmls), 0 when it has none.
inline uint64_t hfsPartitionStart(const std::string& image) {
    std::string out;
    if (runProgram({"mmls", image}, &out) != 0) return 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Apple_HFS") == std::string::npos) continue;
        std::istringstream cols(line);
        std::string slot, kind, start;
        cols >> slot >> kind >> start;
        return std::stoull(start);
    }
    return 0;
}

inline std::vector<HfsEntry> hfsListing(const std::string& image, uint64_t sectorOffset) {
    std::string out;
    if (runProgram({"fls", "-f", "hfs", "-r", "-p", "-l", "-o", std::to_string(sectorOffset), image}, &out) !=
        0)
        return {};
    std::vector<HfsEntry> list;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto cols = splitTabs(line);
        if (cols.size() < 7 || cols[1].rfind("$", 0) == 0) continue;
        HfsEntry e;
        const std::string& k = cols[0];  // "r/r 20:"
        e.folder = k.size() > 2 && k[2] == 'd';
        e.id = std::stoull(k.substr(k.find_last_of(' ', k.size() - 2) + 1));
        e.path = cols[1];
        e.modified = parseTskTime(cols[2]);
        e.size = std::stoll(cols[6]);
        list.push_back(e);
    }
    return list;
}

// The MD5 of each object's content as icat gives it ("20" the data fork, "20-4353" the resource fork), all
// in one shell run.
inline std::map<std::string, std::string> hfsDigests(const std::string& image, uint64_t sectorOffset,
                                                     const std::vector<std::string>& objects) {
    const std::string script = "for i in \"$@\"; do printf '%s ' $i; icat -f hfs -o " +
                               std::to_string(sectorOffset) + " '" + image + "' $i | md5sum; done";
    std::vector<std::string> argv = {"bash", "-c", script, "icat-batch"};
    argv.insert(argv.end(), objects.begin(), objects.end());
    std::string out;
    std::map<std::string, std::string> digests;
    if (runProgram(argv, &out) != 0) return digests;
    std::istringstream lines(out);
    for (std::string object; lines >> object;) {
        std::string md5, dash;
        lines >> md5 >> dash;
        digests[object] = md5;
    }
    return digests;
}

}  // namespace salvor::test
