#include "disk/raid_probe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/byte_view.h"
#include "core/engine_utils.h"
#include "core/format.h"
#include "core/logger.h"
#include "disk/self_checking_files.h"

namespace salvor {

void ProbeCombination::setScores(double p, double c, double raid, double raw, double jumpMean,
                                 uint32_t structureHits) {
    prate = p;
    cmp = c;
    raiddelta = raid;
    rawdelta = raw;
    jumps = jumpMean;
    structures = structureHits;
    score = double(structures) + prate * (1 - jumps) * (1 - raiddelta);
    scored = true;
}

std::string ProbeCombination::dumpLine() const {
    return Format(
        "combi%04d:order=%s,firstsec=%04d,stripesecs=%04d,parity=%13s,cmp=%.3f,raiddelta=%.3f,rawdelta=%.3f,"
        "prate=%.3f,jumps=%.6f,structures=%d,score=%.8f",
        index, params.diskOrderToString(), params.getFirstSector(0), params.stripeSectors(),
        ParityRotationName(params.parityRotation()), cmp, raiddelta, rawdelta, prate, jumps, structures,
        score);
}

uint32_t perDiskProbeBlockCount(uint32_t members) {
    if (members < 2) return 0;
    return (members + kProbeSampleBlocks - 2) / (members - 1) + 1024 + 2048;
}

float blockEntropy(const uint8_t* data, size_t length) {
    if (length == 0) return 0;
    std::array<uint32_t, 256> counts{};
    for (size_t i = 0; i < length; ++i) ++counts[data[i]];
    float h = 0;
    const float total = static_cast<float>(length);
    for (const uint32_t c : counts) {
        if (c == 0) continue;
        const float p = static_cast<float>(c) / total;
        h -= p * std::log2(p);
    }
    return h / 8.0f;
}

// --- File-system structures found at their places -------------------------------------------------------
//
// Each check reads a structure whose place follows from another one (the boot sector names where the FATs,
// the root folder and the MFT lie; a folder entry names its first cluster; a superblock names the groups)
// and counts one hit when the structure found there carries what only the right place can carry: a copy
// equal to the original, a record that names its own number, a folder whose "." entry names its own
// cluster. Zeros never count, so a layout cannot win by reading empty space.

namespace {

// Bytes of one structure count, whatever the volume says (the reads are kMaxStructureReads).
constexpr uint64_t kMaxStructureBytes = 24 << 20;
// Files whose data are looked at, and the bytes read of each (8 MiB of the bytes above at most): enough to
// cross a stripe boundary or two in most files.
constexpr uint32_t kMaxCheckedFiles = 128;
constexpr uint64_t kMaxFileCheckBytes = 64 << 10;
// A file whose format checks itself (PNG, JPEG, GIF) is read on up to its end, as far as these allow (of
// the bytes above): a wrong layout breaks its rules at the first wrong join, where its byte entropy may
// not change at all (compressed data next to other compressed data).
constexpr uint64_t kMaxProofBytes = 1 << 20;
constexpr uint64_t kMaxProofTotalBytes = 8 << 20;
// The change of byte entropy between neighbouring blocks of one file that a file of one kind does not make
// by itself: text next to compressed data, data next to zeros. Below the threshold of the boundary
// measures (0.5), as text and compressed data differ by a little less than that.
constexpr float kFileJump = 0.25f;
// FAT bytes kept in memory for following chains.
constexpr uint64_t kMaxFatCacheBytes = 1 << 20;

// Runs of a file's data in the set: byte offset and length.
using DataRuns = std::vector<std::pair<uint64_t, uint64_t>>;

class StructureCounter {
public:
    explicit StructureCounter(const SetBytesReader& read) : fRead(read) {}

    // Bytes inflated to prove files.
    uint64_t inflated() const { return fInflate.used; }

    uint32_t count() {
        if (!bytes(0, 512)) return 0;
        const std::vector<uint8_t> sector = fBuffer;
        if (countVolume(0)) return fHits;
        // A partition table: the volumes of its primary entries.
        ByteView s(sector);
        if (s.le16(510) != 0xAA55) return 0;
        for (uint32_t e = 0; e < 4; ++e) {
            const uint64_t start = s.le32(446 + e * 16 + 8);
            const uint8_t type = s.u8(446 + e * 16 + 4);
            if (type == 0 || type == 0xEE || start == 0) continue;
            uint64_t at = 0;
            if (!checkedMul<uint64_t>(start, 512, at)) continue;
            // The table itself counts where an entry leads to a volume: a layout that begins later, at the
            // volume, finds all the rest as well.
            if (countVolume(at)) ++fHits;
        }
        return fHits;
    }

private:
    // Reads len bytes of the set from offset into fBuffer; false where the sample has none.
    bool bytes(uint64_t offset, size_t len) {
        if (++fReads > kMaxStructureReads || len > kMaxStructureBytes - fBytes) return false;
        fBytes += len;
        fBuffer.resize(len);
        return fRead(offset, len, fBuffer.data());
    }
    static bool allZero(const std::vector<uint8_t>& b) {
        return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; });
    }

    // Whether content that makes a hit was not seen before. A RAID 5 row whose other stripes are empty holds
    // in its parity a copy of its one stripe of data; a wrong layout that reads the parity as data finds
    // that stripe's structures twice, and they count once.
    bool unseen(const std::vector<uint8_t>& b) {
        uint64_t h = 14695981039346656037ull;  // FNV-1a
        for (const uint8_t v : b) h = (h ^ v) * 1099511628211ull;
        return fSeen.insert(h).second;
    }

    // A file read right: its data, read where the volume places them, hang together across every block
    // boundary. A wrong layout joins other files' data or empty space into it, and the byte entropy jumps
    // there. Only what a file shows counts: two whole blocks at least, not only zeros (a wrong layout reads
    // much empty space, and zeros hang together as well). Data that start with zeros, or the first bytes of
    // a file being non-zero, prove nothing either way.
    // extension: of the file's name, which may say what its bytes must be.
    void countFileData(const DataRuns& runs, uint64_t size, std::string_view extension = {}) {
        if (++fFiles > kMaxCheckedFiles) return;
        // As far as the runs go: those of an EXT file in the inode itself cover its first blocks only.
        uint64_t mapped = 0;
        for (const auto& run : runs)
            mapped = std::min(mapped + std::min(run.second, kMaxProofBytes), kMaxProofBytes);
        const uint64_t want = std::min({size, mapped, kMaxFileCheckBytes}) / 512 * 512;
        if (want < 1024) return;
        std::vector<uint8_t> data;
        data.reserve(want);
        if (!readRuns(runs, want, data) || data.size() < want || allZero(data) || !unseen(data)) return;
        float previous = blockEntropy(data.data(), 512);
        for (uint64_t at = 512; at < want; at += 512) {
            const float h = blockEntropy(data.data() + at, 512);
            if (std::fabs(h - previous) > kFileJump) return;
            previous = h;
        }
        if (isSelfCheckingFormat(data)) {
            const uint64_t whole = std::min({size, mapped, kMaxProofBytes});
            if (whole > data.size() && whole - data.size() <= kMaxProofTotalBytes - fProofBytes) {
                fProofBytes += whole - data.size();
                readRuns(runs, whole, data);
            }
            if (proveFileFormat(data, size, &fInflate) == FileProof::broken) return;
        } else {
            // Named as a picture or archive, or as text, and read as something else: read from another
            // place (noise, another file's data and parity hang together as well as the file would).
            const NamedFormat named = formatNamedBy(extension);
            if (named == NamedFormat::selfChecking || (named == NamedFormat::text && !isText(data))) return;
        }
        ++fHits;
    }

    // Appends the bytes of the runs from data's end up to `want` bytes; false where a read failed (data
    // keeps what was read before it).
    bool readRuns(const DataRuns& runs, uint64_t want, std::vector<uint8_t>& data) {
        uint64_t skip = data.size();
        for (const auto& [offset, length] : runs) {
            if (data.size() >= want) break;
            if (skip >= length) {
                skip -= length;
                continue;
            }
            const uint64_t n = std::min<uint64_t>(length - skip, want - data.size());
            if (!bytes(offset + skip, static_cast<size_t>(n))) return false;
            data.insert(data.end(), fBuffer.begin(), fBuffer.end());
            skip = 0;
        }
        return true;
    }

    bool countVolume(uint64_t base) {
        if (!bytes(base, 512)) return false;
        const std::vector<uint8_t> boot = fBuffer;
        ByteView b(boot);
        if (b.equals(3, "NTFS    ")) return countNtfs(base, b);
        if (bytes(base + 1024, 1024) && ByteView(fBuffer).le16(56) == 0xEF53) {
            const std::vector<uint8_t> super = fBuffer;
            return countExt(base, ByteView(super));
        }
        if ((b.u8(0) == 0xEB || b.u8(0) == 0xE9) && b.le16(510) == 0xAA55) return countFat(base, b);
        return false;
    }

    bool countNtfs(uint64_t base, const ByteView& b) {
        const uint32_t bps = b.le16(11);
        const uint8_t spcByte = b.u8(13);
        const uint32_t spc = spcByte > 0x80 ? (spcByte < 0xF4 ? 0 : 1u << (256 - spcByte)) : spcByte;
        if (bps < 256 || bps > 4096 || (bps & (bps - 1)) || spc == 0 || (spc & (spc - 1))) return false;
        ++fHits;
        const uint64_t cluster = uint64_t(bps) * spc;
        const int8_t perRecord = b.s8(64);
        const uint64_t recordSize =
            perRecord < 0 ? (perRecord < -31 ? 0 : uint64_t{1} << -perRecord) : uint64_t(perRecord) * cluster;
        if (recordSize < 256 || recordSize > 65536) return true;
        // MFT and its mirror: records that name their own number.
        // Of the files in use, the data of the first run of the unnamed data stream hang together.
        const auto records = [&](uint64_t lcn, uint32_t count, bool withData) {
            uint64_t start = 0;
            if (!checkedMul(lcn, cluster, start) || !checkedAdd(start, base, start)) return;
            for (uint32_t i = 0; i < count; ++i) {
                uint64_t at = 0;
                if (!checkedAdd<uint64_t>(start, i * recordSize, at) ||
                    !bytes(at, withData ? recordSize : 48))
                    return;
                const std::vector<uint8_t> record = fBuffer;
                const ByteView r(record);
                if (!r.equals(0, "FILE") || r.le32(44) != i) continue;
                ++fHits;
                // In use and no folder; the volume's own files (below 24) are mostly empty or sparse.
                if (!withData || (r.le16(22) & 3) != 1 || i < 24 || fFiles >= kMaxCheckedFiles) continue;
                const FirstRun run = firstDataRun(r);
                uint64_t dataAt = 0, length = 0;
                if (run.lcn && checkedMul(run.lcn, cluster, dataAt) && checkedAdd(dataAt, base, dataAt) &&
                    checkedMul(run.clusters, cluster, length))
                    countFileData({{dataAt, length}}, run.size, nameExtension(r));
            }
        };
        records(b.le64(48), 1024, true);
        records(b.le64(56), 4, false);
        // The copy of the boot sector in the volume's last sector.
        uint64_t last = 0;
        if (checkedMul<uint64_t>(b.le64(40), bps, last) && checkedAdd(last, base, last) && bytes(last, 512) &&
            ByteView(fBuffer).equals(3, "NTFS    "))
            ++fHits;
        return true;
    }

    // The extension of the record's file name (of its long name where it has one as well as a DOS name);
    // empty where it has none, or no name in ASCII after its last dot.
    static std::string nameExtension(const ByteView& r) {
        uint64_t a = r.le16(20);
        for (int step = 0; step < 32 && r.has(a, 24); ++step) {
            const uint32_t type = r.le32(a), length = r.le32(a + 4);
            if (type == 0xFFFFFFFF || length < 24 || !r.has(a, length)) return {};
            const uint64_t value = a + r.le16(a + 20);
            if (type == 0x30 && r.u8(a + 8) == 0 && r.has(value, 0x42) && r.u8(value + 0x41) != 2 &&
                r.has(value + 0x42, uint64_t{r.u8(value + 0x40)} * 2)) {
                std::string extension;
                for (uint32_t i = r.u8(value + 0x40); i > 0; --i) {
                    const uint16_t c = r.le16(value + 0x42 + (i - 1) * 2);
                    if (c == '.') return extension;
                    if (c >= 0x80) return {};
                    extension.insert(extension.begin(), static_cast<char>(c));
                }
                return {};
            }
            a += length;
        }
        return {};
    }

    // The first run of a record's non-resident unnamed $DATA attribute, and the stream's size; all 0 when
    // it has none.
    struct FirstRun {
        uint64_t lcn = 0, clusters = 0, size = 0;
    };
    static FirstRun firstDataRun(const ByteView& r) {
        uint64_t a = r.le16(20);
        for (int step = 0; step < 32 && r.has(a, 16); ++step) {
            const uint32_t type = r.le32(a), length = r.le32(a + 4);
            if (type == 0xFFFFFFFF || length < 16 || !r.has(a, length)) return {};
            if (type == 0x80 && r.u8(a + 8) == 1 && r.u8(a + 9) == 0) {
                const uint64_t runs = a + r.le16(a + 32);
                const uint8_t header = r.u8(runs);
                const uint32_t lengthBytes = header & 0xF, offsetBytes = header >> 4;
                if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes == 0 || offsetBytes > 8 ||
                    runs + 1 + lengthBytes + offsetBytes > a + length)
                    return {};
                FirstRun run;
                for (uint32_t k = 0; k < lengthBytes; ++k)
                    run.clusters |= uint64_t(r.u8(runs + 1 + k)) << (8 * k);
                for (uint32_t k = 0; k < offsetBytes; ++k)
                    run.lcn |= uint64_t(r.u8(runs + 1 + lengthBytes + k)) << (8 * k);
                // A first run's offset is signed: a negative one is no place.
                if (r.u8(runs + lengthBytes + offsetBytes) & 0x80) return {};
                run.size = r.le64(a + 48);
                return run;
            }
            a += length;
        }
        return {};
    }

    bool countExt(uint64_t base, const ByteView& s) {
        const uint32_t logSize = s.le32(24);
        if (logSize > 6) return false;
        const uint64_t blockSize = uint64_t{1024} << logSize;
        const uint64_t perGroup = s.le32(32);
        const uint64_t firstData = s.le32(20);
        const uint64_t blocks = s.le32(4);
        if (perGroup == 0 || blocks == 0) return false;
        ++fHits;
        const bool sparse = (s.le32(100) & 1) != 0;
        const auto isPower = [](uint64_t g, uint64_t p) {
            while (g > 1 && g % p == 0) g /= p;
            return g == 1;
        };
        // The copies of the superblock in later groups name their group; the copy of the group table after
        // each equals the first.
        const uint64_t groups =
            std::min<uint64_t>((blocks - std::min(blocks, firstData) + perGroup - 1) / perGroup, 1024);
        uint64_t tableAt = 0;
        if (!checkedMul(firstData + 1, blockSize, tableAt) || !bytes(base + tableAt, 512)) return true;
        const std::vector<uint8_t> table = fBuffer;
        for (uint64_t g = 1; g < groups; ++g) {
            if (sparse && g != 1 && !isPower(g, 3) && !isPower(g, 5) && !isPower(g, 7)) continue;
            uint64_t at = 0;
            if (!checkedMul(firstData + g * perGroup, blockSize, at) || !checkedAdd(at, base, at)) break;
            if (!bytes(at, 1024)) break;
            const ByteView copy(fBuffer);
            if (copy.le16(56) != 0xEF53 || copy.le16(90) != g) continue;
            ++fHits;
            uint64_t tableCopy = 0;
            if (checkedAdd(at, blockSize, tableCopy) && bytes(tableCopy, 512) && !allZero(table) &&
                fBuffer == table)
                ++fHits;
        }
        countExtTree(base, s, blockSize, firstData + 1, groups);
        return true;
    }

    // Folders from the root on: an inode where the group table places it that describes a folder or file, a
    // folder's first block beginning with "." that names its own inode, a file's first block holding data.
    void countExtTree(uint64_t base, const ByteView& s, uint64_t blockSize, uint64_t tableBlock,
                      uint64_t groups) {
        const uint32_t perGroupInodes = s.le32(40);
        const uint32_t inodeSize = s.le32(76) >= 1 ? s.le16(88) : 128;
        const bool wide = (s.le32(96) & 0x80) != 0;
        const uint32_t descSize = wide && s.le16(254) >= 64 ? s.le16(254) : 32;
        if (perGroupInodes == 0 || inodeSize < 128 || inodeSize > blockSize || descSize > 1024) return;
        // The first data block of an inode (0 when it has none), and whether the inode looks whole; with
        // runs, also where its first blocks lie (direct blocks, or the extents of a leaf in the inode) and
        // its size.
        const auto firstBlock = [&](uint64_t inode, uint16_t& mode, DataRuns* runs = nullptr,
                                    uint64_t* size = nullptr) -> uint64_t {
            mode = 0;
            const uint64_t group = (inode - 1) / perGroupInodes;
            if (group >= groups) return 0;
            uint64_t descAt = 0, at = 0;
            if (!checkedMul(tableBlock, blockSize, descAt) ||
                !bytes(base + descAt + group * descSize, descSize))
                return 0;
            const ByteView desc(fBuffer);
            const uint64_t table = desc.le32(8) | (descSize >= 64 ? uint64_t(desc.le32(40)) << 32 : 0);
            if (!checkedMul(table, blockSize, at) ||
                !checkedAdd<uint64_t>(at, ((inode - 1) % perGroupInodes) * inodeSize, at) ||
                !checkedAdd(at, base, at) || !bytes(at, 128))
                return 0;
            const std::vector<uint8_t> nodeBytes = fBuffer;
            const ByteView node(nodeBytes);
            mode = node.le16(0);
            if (size) *size = node.le32(4) | uint64_t(node.le32(108)) << 32;
            const auto addRun = [&](uint64_t block, uint64_t count) {
                uint64_t at = 0, length = 0;
                if (!runs || block == 0 || !checkedMul(block, blockSize, at) || !checkedAdd(at, base, at) ||
                    !checkedMul(count, blockSize, length))
                    return;
                if (!runs->empty() && runs->back().first + runs->back().second == at)
                    runs->back().second += length;
                else
                    runs->emplace_back(at, length);
            };
            if (!(node.le32(32) & 0x80000)) {
                for (uint32_t i = 0; i < 12; ++i) addRun(node.le32(40 + 4 * i), 1);
                // The blocks the single indirect block lists, as far as the file check reads.
                uint64_t indirectAt = 0;
                if (runs && node.le32(88) && 12 * blockSize < kMaxProofBytes &&
                    checkedMul<uint64_t>(node.le32(88), blockSize, indirectAt) &&
                    checkedAdd(indirectAt, base, indirectAt) && bytes(indirectAt, blockSize)) {
                    const std::vector<uint8_t> indirect = fBuffer;
                    const ByteView list(indirect);
                    for (uint64_t i = 0; (12 + i) * blockSize < kMaxProofBytes && list.has(4 * i, 4); ++i)
                        addRun(list.le32(4 * i), 1);
                }
                return node.le32(40);
            }
            // An extent tree: its header, and the extents of a leaf.
            if (node.le16(40) != 0xF30A || node.le16(42) == 0) {
                mode = 0;
                return 0;
            }
            if (node.le16(46) != 0) return 0;
            for (uint32_t i = 0; i < std::min<uint32_t>(node.le16(42), 4); ++i) {
                const uint32_t length = node.le16(52 + 12 * i + 4);
                addRun(uint64_t(node.le16(52 + 12 * i + 6)) << 32 | node.le32(52 + 12 * i + 8),
                       length > 32768 ? length - 32768 : length);
            }
            return uint64_t(node.le16(52 + 6)) << 32 | node.le32(52 + 8);
        };
        std::vector<uint64_t> queue{2};
        std::set<uint64_t> seen{2};
        for (size_t q = 0; q < queue.size(); ++q) {
            const uint64_t own = queue[q];
            uint16_t mode = 0;
            const uint64_t block = firstBlock(own, mode);
            if ((mode & 0xF000) != 0x4000 || block == 0) continue;
            ++fHits;
            uint64_t at = 0;
            if (!checkedMul(block, blockSize, at) || !checkedAdd(at, base, at) || !bytes(at, blockSize))
                continue;
            const std::vector<uint8_t> dir = fBuffer;
            const ByteView d(dir);
            if (d.le32(0) != own || d.u8(6) != 1 || d.u8(8) != '.') continue;
            ++fHits;
            for (uint64_t e = 0; e + 8 <= dir.size();) {
                const uint32_t inode = d.le32(e);
                const uint16_t length = d.le16(e + 4);
                const uint8_t nameLength = d.u8(e + 6), type = d.u8(e + 7);
                if (length < 8 || length % 4 || length > dir.size() - e || nameLength + 8u > length) break;
                const bool dot =
                    d.u8(e + 8) == '.' && (nameLength == 1 || (nameLength == 2 && d.u8(e + 9) == '.'));
                if (inode != 0 && !dot && inode / perGroupInodes < groups) {
                    if (type == 2 && seen.insert(inode).second && queue.size() < 1024) queue.push_back(inode);
                    uint16_t fileMode = 0;
                    uint64_t size = 0;
                    DataRuns runs;
                    if (type == 1 && fFiles < kMaxCheckedFiles &&
                        firstBlock(inode, fileMode, &runs, &size) != 0 && (fileMode & 0xF000) == 0x8000) {
                        const std::string name(reinterpret_cast<const char*>(dir.data() + e + 8), nameLength);
                        const size_t dotAt = name.rfind('.');
                        countFileData(runs, size,
                                      dotAt == std::string::npos ? std::string_view()
                                                                 : std::string_view(name).substr(dotAt + 1));
                    }
                }
                e += length;
            }
        }
    }

    bool countFat(uint64_t base, const ByteView& b) {
        const uint32_t bps = b.le16(11);
        const uint32_t spc = b.u8(13);
        const uint32_t reserved = b.le16(14);
        const uint32_t fats = b.u8(16);
        const uint32_t rootEntries = b.le16(17);
        const uint64_t fatSectors = b.le16(22) ? b.le16(22) : b.le32(36);
        const uint64_t total = b.le16(19) ? b.le16(19) : b.le32(32);
        if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || spc == 0 || (spc & (spc - 1)) || reserved == 0 ||
            fats == 0 || fats > 4 || fatSectors == 0 || total == 0)
            return false;
        ++fHits;
        const uint64_t fatAt = base + uint64_t(reserved) * bps;
        // The second FAT equals the first, sector by sector, where the first holds anything.
        if (fats > 1)
            for (uint64_t i = 0; i < std::min<uint64_t>(fatSectors, 256); ++i) {
                if (!bytes(fatAt + i * bps, bps)) break;
                if (allZero(fBuffer)) continue;
                const std::vector<uint8_t> first = fBuffer;
                if (bytes(fatAt + (fatSectors + i) * bps, bps) && fBuffer == first && unseen(first)) ++fHits;
            }
        const uint64_t rootAt = fatAt + fats * fatSectors * bps;
        const uint64_t rootBytes = uint64_t(rootEntries) * 32;
        const uint64_t dataAt = rootAt + (rootBytes + bps - 1) / bps * bps;
        if (total <= (dataAt - base) / bps) return true;
        const uint64_t clusters = (total - (dataAt - base) / bps) / spc;
        const bool fat32 = rootEntries == 0;
        const int bits = fat32 ? 32 : clusters < 4085 ? 12 : 16;
        const uint64_t clusterBytes = uint64_t(spc) * bps;
        // The first FAT, read once where it is not too large for following the chains of many files.
        std::vector<uint8_t> fat;
        if (fatSectors * bps <= kMaxFatCacheBytes && bytes(fatAt, static_cast<size_t>(fatSectors * bps)))
            fat = fBuffer;
        const auto next = [&](uint64_t c) -> uint64_t {
            const uint64_t at = bits == 12 ? c * 3 / 2 : c * uint64_t(bits / 8);
            std::vector<uint8_t> entry(4, 0);
            if (at + 4 <= fat.size())
                std::copy_n(fat.begin() + static_cast<ptrdiff_t>(at), 4, entry.begin());
            else if (bytes(fatAt + at, 4))
                entry = fBuffer;
            else
                return 0;
            const ByteView v(entry);
            if (bits == 12) return (c & 1 ? v.le16(0) >> 4 : v.le16(0) & 0xFFF);
            return bits == 16 ? v.le16(0) : v.le32(0) & 0x0FFFFFFF;
        };
        // Folders from the root on: each cluster of a folder holds folder entries, and the first cluster of a
        // folder begins with "." naming that cluster.
        std::vector<uint64_t> queue;
        std::set<uint64_t> seen;
        // A file's data: its chain, as far as the check reads, in runs of neighbouring clusters.
        const auto fileRuns = [&](uint64_t first, uint64_t size) {
            DataRuns runs;
            const uint64_t needed = (std::min(size, kMaxProofBytes) + clusterBytes - 1) / clusterBytes;
            uint64_t c = first;
            for (uint64_t i = 0; i < needed && c >= 2 && c < clusters + 2; ++i, c = next(c)) {
                const uint64_t at = dataAt + (c - 2) * clusterBytes;
                if (!runs.empty() && runs.back().first + runs.back().second == at)
                    runs.back().second += clusterBytes;
                else
                    runs.emplace_back(at, clusterBytes);
            }
            return runs;
        };
        // Whether the folder ends in these entries (one whose first byte is 0): what lies after that end
        // belongs to no folder, and the folder proves nothing there.
        const auto visitEntries = [&](bool ownFirst, uint64_t own) {
            const std::vector<uint8_t> dir = fBuffer;
            const ByteView d(dir);
            bool valid = true, any = false, ended = false;
            for (uint64_t e = 0; e + 32 <= dir.size(); e += 32) {
                const uint8_t first = d.u8(e);
                if (first == 0) {
                    ended = true;
                    break;
                }
                if (first == 0xE5) continue;
                const uint8_t attr = d.u8(e + 11);
                if (attr == 0x0F) {
                    any = true;
                    continue;
                }
                // Reserved attribute bits, control characters, and case flags other than the two known.
                if ((attr & 0xC0) || first < 0x20 || (d.u8(e + 12) & ~0x18)) {
                    valid = false;
                    break;
                }
                any = true;
                const uint64_t cluster = d.le16(e + 26) | (fat32 ? uint64_t(d.le16(e + 20)) << 16 : 0);
                if (ownFirst && e == 0) {
                    if (d.equals(0, ".          ") && cluster == own) ++fHits;
                    continue;
                }
                if (first == '.' || cluster < 2 || cluster >= clusters + 2) continue;
                if ((attr & 0x10) && seen.insert(cluster).second && queue.size() < 1024)
                    queue.push_back(cluster);
                const uint32_t size = d.le32(e + 28);
                if (!(attr & 0x18) && fFiles < kMaxCheckedFiles) {
                    const DataRuns runs = fileRuns(cluster, size);
                    std::string extension(reinterpret_cast<const char*>(dir.data() + e + 8), 3);
                    extension.erase(extension.find_last_not_of(' ') + 1);
                    countFileData(runs, size, extension);
                }
            }
            if (valid && any && unseen(dir)) ++fHits;
            return ended;
        };
        if (!fat32) {
            for (uint64_t at = 0; at < rootBytes && at < 65536; at += bps)
                if (bytes(rootAt + at, bps) && visitEntries(false, 0)) break;
        } else if (b.le32(44) >= 2) {
            queue.push_back(b.le32(44));
            seen.insert(b.le32(44));
        }
        // Each cluster is read once: a chain that turns back on itself (an entry naming its own cluster) or
        // runs into another folder's would else count the same "." and entries once a turn, and use up the
        // reads before the later folders are looked at.
        std::set<uint64_t> walked;
        for (size_t q = 0; q < queue.size(); ++q) {
            const uint64_t head = queue[q];
            uint64_t c = head;
            for (uint32_t step = 0; step < 4096 && c >= 2 && c < clusters + 2; ++step) {
                if (!walked.insert(c).second) break;
                if (!bytes(dataAt + (c - 2) * clusterBytes, clusterBytes) ||
                    visitEntries(c == head && !(fat32 && q == 0), c))
                    break;
                c = next(c);
            }
        }
        return true;
    }

    const SetBytesReader& fRead;
    std::vector<uint8_t> fBuffer;
    std::set<uint64_t> fSeen;  // of the contents that made hits
    uint32_t fHits = 0;
    uint32_t fFiles = 0;  // whose data were looked at
    uint32_t fReads = 0;
    uint64_t fBytes = 0;
    uint64_t fProofBytes = 0;  // read to prove files of self-checking formats
    InflateBudget fInflate{kMaxStructureInflatedBytes};
};

}  // namespace

uint32_t countStructureHits(const SetBytesReader& read, uint64_t* inflated) {
    StructureCounter counter(read);
    const uint32_t hits = counter.count();
    if (inflated) *inflated = counter.inflated();
    return hits;
}

namespace {

constexpr float kJumpThreshold = 0.5f;
constexpr uint64_t kParityCheckBlocks = 5000;

struct LoadedMember {
    bool present = false;
    std::vector<uint8_t> bytes;  // the first blocks of the member
    std::vector<float> entropy;  // of each of those blocks
    uint64_t blocks() const { return entropy.size(); }
};

// Everything a combination is scored from: the members' first blocks and their entropies.
class ProbeSample {
public:
    ProbeSample(std::vector<LoadedMember> members, uint32_t blockSize)
        : fMembers(std::move(members)), fBlockSize(blockSize), fBlock(blockSize) {
        for (const LoadedMember& m : fMembers) fLoadedBlocks = std::max(fLoadedBlocks, m.blocks());
    }

    void score(ProbeCombination& c) {
        fParams = &c.params;
        const uint64_t stripe = static_cast<uint64_t>(c.params.stripeSectors());
        const uint32_t n = c.params.diskCount();
        bool allPresent = true;
        for (uint32_t i = 0; i < n; ++i) allPresent = allPresent && fMembers[i].present;

        // Parity: the chunks of the sample that start within its first 5000 blocks.
        ParityCheckCounters checks;
        if (allPresent && c.params.hasParity()) {
            const uint64_t blocks =
                std::min<uint64_t>(kProbeSampleBlocks, (kParityCheckBlocks / stripe + 1) * stripe);
            fChunk.resize(blocks * fBlockSize);
            AssembleStripedBlocks(c.params, fBlockSize, 0, static_cast<uint32_t>(blocks), fChunk.data(),
                                  reader(), fScratch, &checks, kParityCheckBlocks);
        }
        const double prate =
            checks.checks ? double(checks.checks - checks.errors) / double(checks.checks) : 1.0;

        // The assembled sample's jumps at stripe boundaries, and whether the members' jumps are bridged.
        double raidSum = 0;
        uint64_t raidCount = 0, total = 0, consistent = 0;
        for (uint64_t boundary = stripe; boundary < kProbeSampleBlocks; boundary += stripe) {
            const double dRaid =
                std::fabs(double(sampleEntropy(boundary - 1)) - double(sampleEntropy(boundary)));
            raidSum += dRaid;
            ++raidCount;
            const uint64_t k = boundary / stripe - 1;
            uint64_t row = 0;
            uint32_t col = 0, parity = 0;
            c.params.computeRowCol(k, row, col, parity);
            const LoadedMember& m = memberAt(col);
            const uint64_t last = c.params.getFirstSector(col) + row * stripe + stripe - 1;
            if (!m.present || last + 1 >= m.blocks()) continue;
            const double dRaw = std::fabs(double(m.entropy[last]) - double(m.entropy[last + 1]));
            if (dRaw > kJumpThreshold) {
                ++total;
                if (dRaid < kJumpThreshold) ++consistent;
            }
        }
        const double raiddelta = raidCount ? raidSum / double(raidCount) : 0;
        const double cmp = total ? double(consistent) / double(total) : 0;

        double rawSum = 0;
        uint32_t present = 0;
        for (uint32_t p = 0; p < n; ++p) {
            const LoadedMember& m = memberAt(p);
            if (!m.present) continue;
            ++present;
            rawSum += memberDelta(m, c.params.getFirstSector(p), stripe);
        }
        // Every neighbouring pair of the sample: the measure the ranking rests on.
        // Only pairs of member data that every layout reads count: a layout must not win by reading less.
        double jumpSum = 0;
        uint64_t pairs = 0;
        bool previousLoaded = false, loaded = false;
        float previous = sampleEntropy(0, &previousLoaded);
        for (uint64_t block = 1; block < kProbeSampleBlocks; ++block) {
            const float h = sampleEntropy(block, &loaded);
            if (loaded && previousLoaded) {
                jumpSum += std::fabs(double(h) - double(previous));
                ++pairs;
            }
            previous = h;
            previousLoaded = loaded;
        }
        const uint32_t hits = countStructureHits(
            [this](uint64_t offset, size_t length, uint8_t* dest) { return setBytes(offset, length, dest); });
        c.setScores(prate, cmp, raiddelta, present ? rawSum / present : 0,
                    pairs ? jumpSum / double(pairs) : 1.0, hits);
    }

private:
    const LoadedMember& memberAt(uint32_t position) const {
        static const LoadedMember kNone;
        const int32_t index = fParams->diskAt(position);
        return index >= 0 && static_cast<size_t>(index) < fMembers.size()
                   ? fMembers[static_cast<size_t>(index)]
                   : kNone;
    }

    MemberBlockReader reader() {
        return [this](uint32_t position, uint64_t block, uint32_t count, uint8_t* dest) {
            const LoadedMember& m = memberAt(position);
            if (!m.present) return false;
            // Past the loaded blocks the member reads as zeros: it is shorter than the sample.
            const uint64_t have = block < m.blocks() ? std::min<uint64_t>(count, m.blocks() - block) : 0;
            if (have) std::memcpy(dest, m.bytes.data() + block * fBlockSize, have * fBlockSize);
            std::memset(dest + have * fBlockSize, 0, (count - have) * fBlockSize);
            return true;
        };
    }

    // One block of the assembled sample: in its member's data where the member is there, else rebuilt into
    // fBlock; nullptr past the sample or the loaded data.
    // Where one block of the assembled set lies: its member and the block number in the member.
    std::pair<const LoadedMember*, uint64_t> locate(uint64_t block) const {
        const uint64_t stripe = static_cast<uint64_t>(fParams->stripeSectors());
        uint64_t row = 0;
        uint32_t col = 0, parity = 0;
        fParams->computeRowCol(block / stripe, row, col, parity);
        return {&memberAt(col), fParams->getFirstSector(col) + row * stripe + block % stripe};
    }

    const uint8_t* blockData(uint64_t block) {
        if (block >= kProbeSampleBlocks) return nullptr;
        const auto [member, at] = locate(block);
        const LoadedMember& m = *member;
        if (m.present) return at < m.blocks() ? m.bytes.data() + at * fBlockSize : nullptr;
        if (at >= fLoadedBlocks ||
            !AssembleStripedBlocks(*fParams, fBlockSize, block, 1, fBlock.data(), reader(), fScratch))
            return nullptr;
        return fBlock.data();
    }

    bool setBytes(uint64_t offset, size_t length, uint8_t* dest) {
        while (length > 0) {
            const uint8_t* b = blockData(offset / fBlockSize);
            if (!b) return false;
            const size_t within = static_cast<size_t>(offset % fBlockSize);
            const size_t n = std::min<size_t>(length, fBlockSize - within);
            std::memcpy(dest, b + within, n);
            dest += n;
            offset += n;
            length -= n;
        }
        return true;
    }

    // Entropy of one block of the assembled set: looked up where its member gives it directly, computed
    // where it has to be rebuilt.
    // loaded: the block comes from member data that was read (not from past the members' ends) and that
    // every candidate layout reads (not before the largest first sector).
    float sampleEntropy(uint64_t block, bool* loaded = nullptr) {
        const auto [member, at] = locate(block);
        const LoadedMember& m = *member;
        if (loaded) *loaded = at >= fCommonFirst && at < (m.present ? m.blocks() : fLoadedBlocks);
        if (m.present) return at < m.blocks() ? m.entropy[at] : 0.0f;
        if (!AssembleStripedBlocks(*fParams, fBlockSize, block, 1, fBlock.data(), reader(), fScratch))
            return 0.0f;
        return blockEntropy(fBlock.data(), fBlockSize);
    }

    // Mean jump at the member's own stripe boundaries from its first sector on.
    static double memberDelta(const LoadedMember& m, uint64_t first, uint64_t stripe) {
        if (first >= m.blocks()) return 0;
        double sum = 0;
        uint64_t count = 0;
        for (uint64_t b = first + stripe; b < m.blocks(); b += stripe) {
            sum += std::fabs(double(m.entropy[b - 1]) - double(m.entropy[b]));
            ++count;
        }
        return count ? sum / double(count) : 0;
    }

    std::vector<LoadedMember> fMembers;
    uint32_t fBlockSize;
    const TRAIDParameters* fParams = nullptr;
    uint64_t fLoadedBlocks = 0;  // of the longest member

public:
    uint64_t fCommonFirst = 0;  // the largest candidate first sector
    std::vector<uint8_t> fBlock, fChunk, fScratch;
};

// The combinations in the order of generation: first sector, stripe, rotation, member order.
std::vector<ProbeCombination> generate(const ProbeRequest& r, uint32_t n, const std::vector<int64_t>& firsts,
                                       const std::vector<int64_t>& stripes, ProbeResult& result) {
    const uint64_t orders = r.probeDiskOrder ? std::min<uint64_t>(Factorial(n), r.maxOrdersPerGroup) : 1;
    if (r.probeDiskOrder && orders < Factorial(n))
        result.notes.push_back(
            Format("only the first %d of the %d member orders are tried", orders, Factorial(n)));
    std::vector<ProbeCombination> list;
    for (const int64_t first : firsts)
        for (const int64_t stripe : stripes)
            for (uint32_t rot = 0; rot < kParityRotationNames.size(); ++rot) {
                if (!(r.rotations & (TParityRotationSet{1} << rot))) continue;
                std::vector<int> order(n);
                for (uint32_t i = 0; i < n; ++i) order[i] = static_cast<int>(i);
                for (uint64_t o = 0; o < orders; ++o, NextDiskOrder(order)) {
                    if (list.size() >= r.maxCombinations) {
                        result.notes.push_back(
                            Format("only the first %d combinations are tried", list.size()));
                        return list;
                    }
                    ProbeCombination c;
                    c.index = static_cast<int32_t>(list.size());
                    c.params =
                        TRAIDParameters(r.type, n, static_cast<uint64_t>(first), static_cast<int32_t>(stripe),
                                        static_cast<TParityRotation>(rot));
                    c.params.setDiskOrder(std::vector<int32_t>(order.begin(), order.end()));
                    list.push_back(std::move(c));
                }
            }
    return list;
}

// The first combinations that the evidence does not order: the same count of structures, and a coherence
// of the data that differs by less than a wrong join of stripes changes it. Their order is chance.
constexpr double kIndistinctScore = 0.01;

void noteIndistinctFirst(ProbeResult& result) {
    const std::vector<ProbeCombination>& list = result.combinations;
    if (list.size() < 2 || !list[0].scored) return;
    uint32_t alike = 1;
    while (alike < list.size() && list[alike].scored && list[alike].structures == list[0].structures &&
           list[0].score - list[alike].score < kIndistinctScore)
        ++alike;
    if (alike < 2) return;
    result.indistinct = alike;
    result.notes.push_back(
        Format("the first %d layouts cannot be told apart: they find the same %d file-system structures and "
               "their data hang together alike; check the files each one lists before choosing",
               alike, list[0].structures));
}

}  // namespace

ProbeResult probeParameters(const TRAIDDisk& disk, const ProbeRequest& request,
                            const ProbeProgress& onProgress) {
    ProbeResult result;
    TLogger& log = Logger();
    const uint32_t n = disk.parameters().diskCount();
    const auto blockSize = static_cast<uint32_t>(disk.getBlockSize());
    if (n < 2 || request.type == TRAIDType::JBOD) {
        result.error = n < 2 ? "the set needs at least two members" : "a JBOD set has no layout to probe";
        return result;
    }
    std::vector<std::string> refused;
    const auto firsts = parseNumberList(request.firstSectors, 0, kMaxProbeFirstSector, 256, &refused);
    const auto stripes = parseNumberList(request.stripeSizes, 1, kMaxProbeStripeSectors, 256, &refused);
    for (const std::string& piece : refused) result.notes.push_back("\"" + piece + "\" is no candidate");
    const uint32_t perDisk = perDiskProbeBlockCount(n);
    log.Log(TLogLevel::Info, Format("TRAIDDisk.probeParameters - type: %s", RAIDTypeName(request.type)));
    log.Log(TLogLevel::Info, Format("ProbeBlockCount: %d", kProbeSampleBlocks));
    log.Log(TLogLevel::Info, Format("perDiskProbeBlockCount: %d", perDisk));

    std::vector<LoadedMember> members(n);
    for (uint32_t i = 0; i < n; ++i) {
        TDisk* m = disk.getMemberDisk(i, false);
        if (m && m->open(false)) {
            const uint64_t blocks = std::min<uint64_t>(perDisk, m->getBlockCount());
            LoadedMember& l = members[i];
            l.bytes.assign(blocks * blockSize, 0);
            ReadStatus status;
            m->readBlocks(std::span<uint8_t>(l.bytes), 0, status);
            if (status.skipped())
                result.notes.push_back(Format("member %d: %d %s could not be read", i + 1,
                                              status.zeroFilledBlocks,
                                              status.zeroFilledBlocks == 1 ? "block" : "blocks"));
            l.entropy.resize(blocks);
            for (uint64_t b = 0; b < blocks; ++b)
                l.entropy[b] = blockEntropy(l.bytes.data() + b * blockSize, blockSize);
            l.present = true;
            m->close();
        } else if (m) {
            result.notes.push_back(Format("member %d cannot be opened", i + 1));
        }
        if (onProgress && onProgress(-1.0, {})) {
            result.stopped = true;
            return result;
        }
    }

    result.combinations = generate(request, n, firsts, stripes, result);
    log.Log(TLogLevel::Info, Format("combinations: %d", result.combinations.size()));
    ProbeSample sample(std::move(members), blockSize);
    for (const int64_t first : firsts)
        sample.fCommonFirst = std::max<uint64_t>(sample.fCommonFirst, uint64_t(first));
    const size_t count = result.combinations.size();
    for (size_t i = 0; i < count; ++i) {
        ProbeCombination& c = result.combinations[i];
        sample.score(c);
        log.Log(TLogLevel::Info, c.dumpLine());
        if (onProgress && onProgress(100.0 * double(i) / double(count),
                                     std::span<const ProbeCombination>(result.combinations.data(), i + 1))) {
            result.stopped = i + 1 < count;
            break;
        }
    }
    // Best first; ties, and the combinations a stop left unscored, keep their order of generation.
    std::stable_sort(result.combinations.begin(), result.combinations.end(),
                     [](const ProbeCombination& a, const ProbeCombination& b) {
                         if (a.scored != b.scored) return a.scored;
                         return a.score > b.score;
                     });
    noteIndistinctFirst(result);
    return result;
}

}  // namespace salvor
