#include "disk/raid_probe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "core/engine_utils.h"
#include "core/format.h"
#include "core/logger.h"

namespace salvor {

void ProbeCombination::setScores(double p, double c, double raid, double raw, double jumpMean) {
    prate = p;
    cmp = c;
    raiddelta = raid;
    rawdelta = raw;
    jumps = jumpMean;
    score = prate * (1 - jumps) * (1 - raiddelta);
    scored = true;
}

std::string ProbeCombination::dumpLine() const {
    return Format(
        "combi%04d:order=%s,firstsec=%04d,stripesecs=%04d,parity=%13s,cmp=%.3f,raiddelta=%.3f,rawdelta=%.3f,"
        "prate=%.3f,jumps=%.6f,score=%.8f",
        index, params.diskOrderToString(), params.getFirstSector(0), params.stripeSectors(),
        ParityRotationName(params.parityRotation()), cmp, raiddelta, rawdelta, prate, jumps, score);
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
        c.setScores(prate, cmp, raiddelta, present ? rawSum / present : 0,
                    pairs ? jumpSum / double(pairs) : 1.0);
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

    // Entropy of one block of the assembled set: looked up where its member gives it directly, computed
    // where it has to be rebuilt.
    // loaded: the block comes from member data that was read (not from past the members' ends) and that
    // every candidate layout reads (not before the largest first sector).
    float sampleEntropy(uint64_t block, bool* loaded = nullptr) {
        const uint64_t stripe = static_cast<uint64_t>(fParams->stripeSectors());
        uint64_t row = 0;
        uint32_t col = 0, parity = 0;
        fParams->computeRowCol(block / stripe, row, col, parity);
        const LoadedMember& m = memberAt(col);
        const uint64_t at = fParams->getFirstSector(col) + row * stripe + block % stripe;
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
                result.notes.push_back(
                    Format("member %d: %d blocks could not be read", i + 1, status.zeroFilledBlocks));
            l.entropy.resize(blocks);
            for (uint64_t b = 0; b < blocks; ++b)
                l.entropy[b] = blockEntropy(l.bytes.data() + b * blockSize, blockSize);
            l.present = true;
            m->close();
        } else if (m) {
            result.notes.push_back(Format("member %d cannot be opened", i + 1));
        }
        if (onProgress && onProgress(-1.0)) {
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
        if (onProgress && onProgress(100.0 * double(i) / double(count))) {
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
    return result;
}

}  // namespace salvor
