#pragma once
// The RAID parameter probe: when a set's layout is unknown, every combination of candidate first
// sectors, stripe sizes, parity rotations and (on request) member orders is scored on a sample of the
// assembled set. The score weighs two kinds of evidence, the strongest first:
//
// - File-system structures found where the volume itself places them (`structures`): a boot sector or
//   superblock at the start of the set (or of a partition its table lists, the table then counting too),
//   and then the structures whose places it gives. FAT: the second FAT equal to the first, folder clusters
//   that hold folder entries up to the folder's end, a folder's "." entry naming its own cluster. NTFS: MFT
//   records that carry their own number, the MFT mirror, the boot copy in the last sector. EXT: superblock
//   copies that name their group with a group table equal to the first, and from the root folder on the
//   inodes where the group table puts them, a folder's "." naming its own inode. And on each of them, files
//   read right: a file's data, followed through its chain, runs or block list, hang together across every
//   block boundary (no jump of byte entropy), where a wrong layout joins other files' data or empty space
//   into them. A file's first bytes being non-zero proves nothing: many files begin with zeros, and a wrong
//   layout reads other data there. Compressed data joined to other compressed data or to parity keep
//   their entropy, though: a file whose format checks itself (PNG, JPEG, GIF, ZIP) is read on to its end,
//   as far as a share of the reads (and of the inflating, for ZIP) allows, and counts only where it keeps
//   its format's rules. On a small volume whose metadata all lie in the first stripe, which most layouts
//   read alike, these files are what tells the layouts apart.
//   A wrong layout reads these places from other stripes, where they are not. Zeros never count, so the
//   mostly empty volume, whose data alone look alike under many layouts, is decided by its structures.
//   Content found twice counts once: in a mostly empty RAID 5 set a row's parity is a copy of its one
//   stripe of data, and a layout that reads the parity as data would find that stripe's structures twice.
// - How well the data hang together. They change abruptly only where one file ends and another begins; a
//   layout that puts the members' stripes together wrongly adds such changes at every wrong join: `jumps`
//   is the mean change of the byte entropy between neighbouring blocks of the assembled sample, and
//   `raiddelta` that change at the stripe boundaries alone (where a wrong rotation shows most). Changes are
//   counted only over member data that every candidate reads, so that no layout wins by reading less.
//   With parity, `prate` is the share of parity checks that pass.
//
// score = structures + prate x (1 - jumps) x (1 - raiddelta): the count of structures is the whole part,
// so one structure more outweighs any difference in the data's coherence (the part below one), which
// decides among layouts that find the same structures. The other measures at stripe boundaries (cmp,
// rawdelta) are kept for the log: ranked by them, layouts with larger stripes win, as fewer and luckier
// boundaries are looked at, and their product with prate and raiddelta ranks a wrong order or rotation
// first on many sets. Parity alone cannot rank: the members of a row XOR to zero whatever their order,
// rotation and stripe, so prate only tells first sectors that are too small. The members are read once; every
// combination is then scored from memory.
//
// Where the first rows find the same structures and their scores differ by less than a wrong join makes,
// the evidence cannot order them: the result says how many they are (`indistinct`) and a note says so.
//
// It runs on the thread that calls it (a worker: it reads disks and can take seconds to minutes), asks
// onProgress after each step whether to stop, and leaves the set's parameters alone.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "disk/raid_disk.h"
#include "disk/raid_layout.h"

namespace salvor {

struct ProbeCombination {
    int32_t index = 0;  // place in the order of generation
    TRAIDParameters params;
    double raiddelta = 0;     // mean entropy jump at the stripe boundaries of the assembled sample
    double rawdelta = 0;      // mean entropy jump at the stripe boundaries of the members' own data
    double cmp = 0;           // share of the members' jumps that the assembled data bridge
    double prate = 0;         // share of the parity checks that passed
    double jumps = 0;         // mean entropy change between neighbouring blocks of the assembled sample
    uint32_t structures = 0;  // file-system structures found at their places
    double score = 0;         // structures + prate x (1 - jumps) x (1 - raiddelta)
    bool scored = false;

    void setScores(double prate, double cmp, double raiddelta, double rawdelta, double jumps,
                   uint32_t structures);
    // The log line: "combi%04d:order=...,score=%.8f".
    std::string dumpLine() const;
};

struct ProbeRequest {
    TRAIDType type = TRAIDType::RAID5;
    std::string firstSectors = "0";   // numbers separated by single blanks, 0..2048
    std::string stripeSizes = "128";  // numbers separated by single blanks, 1..1024 blocks
    TParityRotationSet rotations = rotationBit(TParityRotation::none);
    bool probeDiskOrder = false;
    // Member orders tried per group (first sector, stripe, rotation): the first ones in the order of
    // NextDiskOrder, the identity first. n! passes a million at ten members.
    uint64_t maxOrdersPerGroup = 5040;
    // Combinations scored at most; the rest are not generated.
    uint64_t maxCombinations = 200000;
};

struct ProbeResult {
    // Best first; ties keep the order of generation. Combinations not scored (a stop) follow with score 0.
    std::vector<ProbeCombination> combinations;
    bool stopped = false;
    // What the probe left out or refused, for the user: list pieces that are no candidates, the cut of the
    // member orders or of the combinations, members that could not be read.
    std::vector<std::string> notes;
    // How many of the first combinations the evidence cannot order (2 or more; 0 when the first stands
    // out): they find the same structures and their data hang together alike, so the first is no better
    // founded than the others. A note says so.
    uint32_t indistinct = 0;
    // Empty when the probe ran; else why it could not.
    std::string error;
};

// percent is -1 while member data are loaded, else 100 x done / count; scored holds the combinations
// scored so far in the order of generation (empty while loading), valid during the call only. Returns
// true to stop.
using ProbeProgress = std::function<bool(double percent, std::span<const ProbeCombination> scored)>;

inline constexpr uint32_t kProbeSampleBlocks = 100000;
// Blocks loaded from each member: the sample's share plus room for the largest first sector and stripe.
uint32_t perDiskProbeBlockCount(uint32_t members);

// The probe over the members set in disk (the disk count is taken from its parameters).
ProbeResult probeParameters(const TRAIDDisk& disk, const ProbeRequest& request,
                            const ProbeProgress& onProgress);

// Reads of the set that one count of structures makes at most, whatever the volume says.
inline constexpr uint32_t kMaxStructureReads = 8192;

// Reads length bytes of the assembled set from offset; false where the sample holds none of them.
using SetBytesReader = std::function<bool(uint64_t offset, size_t length, uint8_t* dest)>;
// Bytes that one count of structures inflates at most (the deflated entries of ZIP files, which check
// themselves), whatever the files declare: as much as it reads to prove files.
inline constexpr uint64_t kMaxStructureInflatedBytes = 8 << 20;

// The file-system structures (FAT, NTFS, EXT, also behind a partition table) that the set read by `read`
// holds at the places its boot sector or superblock gives them. inflated: where given, the bytes the count
// inflated.
uint32_t countStructureHits(const SetBytesReader& read, uint64_t* inflated = nullptr);

// Byte entropy of a block, 0..1 (divided by 8).
float blockEntropy(const uint8_t* data, size_t length);

}  // namespace salvor
