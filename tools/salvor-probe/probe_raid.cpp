// raid ... -- COMMAND: the RAID set made of member images, read by another command as its image.
// raid-probe MEMBER...: the parameter probe's ranking of candidate layouts.
// diagnose IMAGE: the surface scan's classification and bad-block list.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/format.h"
#include "disk/bad_block_man.h"
#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "disk/raid_disk.h"
#include "disk/raid_probe.h"
#include "engine/diagnostics_scan.h"
#include "engine/recovery.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/probe_engine.h"
#include "tools/salvor-probe/probe_options.h"
#include "tools/salvor-probe/probe_volume.h"

namespace salvor::probe {

namespace {

// The set that `raid ... --` describes; the command after "--" reads it as its image kRaidImage.
struct RaidRequest {
    // Holds no usable stripe size yet: addCommandDisk sets it once the members' block size is
    // known.
    TRAIDParameters params;
    // Stays 0 for JBOD, where --stripe is not read.
    uint64_t stripeBytes = 0;
    std::vector<std::string> members;  // "-" for a missing one
};
// Set only while runRaidCommand runs the inner command. isRaidImage and addCommandDisk read it,
// which is how ls and scan reach the set through an ordinary image argument.
std::optional<RaidRequest> gRaidRequest;
// Why the set could not be opened as the command's image, for its "cannot be opened" line.
std::string gRaidFailure;

// The match is exact, and the "" of an absent --level is refused too. That makes --level
// compulsory for raid, while raid-probe puts in "5" before calling.
std::optional<TRAIDType> parseLevel(const std::string& text) {
    if (text == "0") return TRAIDType::RAID0;
    if (text == "5") return TRAIDType::RAID5;
    if (text == "jbod") return TRAIDType::JBOD;
    return std::nullopt;
}

// "0,1,2": the member at each position.
std::optional<std::vector<int32_t>> parseOrder(const std::string& text) {
    std::vector<int32_t> order;
    size_t start = 0;
    // The <= lets a trailing comma through to one more round, where the empty piece is refused:
    // "0,1," is an error, not {0, 1}. The size test stops an endless list one entry past
    // kMaxRAIDDisks, so it still comes out too long for any set.
    while (start <= text.size() && order.size() <= kMaxRAIDDisks) {
        const size_t comma = text.find(',', start);
        const std::string piece =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::optional<uint64_t> n = parseUnsigned(piece);
        if (!n || *n >= kMaxRAIDDisks) return std::nullopt;
        order.push_back(static_cast<int32_t>(*n));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return order;
}

constexpr KnownOption kRaidOptions[] = {
    {"--level", true}, {"--stripe", true}, {"--order", true}, {"--parity", true}, {"--first", true}};

int raidRefuse(const std::string& what, std::ostream& err) {
    return refuseArguments("raid", what, err);
}

// The member files given more than once (under any name): a set never holds one disk twice.
std::optional<std::string> repeatedMember(const std::vector<std::string>& files) {
    // Files are compared by identity, not by path. stat follows symbolic links, and hard links
    // share device and inode, so both are recognised as the same member.
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const std::string& f : files) {
        // Several positions may be missing, so "-" never counts as a repeat.
        if (f == "-") continue;
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0) continue;  // said when it is opened
        // A block device is known by the device it stands for (st_rdev), so two nodes for one disk
        // match although their inodes differ.
        const std::pair<dev_t, ino_t> id = S_ISBLK(st.st_mode)
                                               ? std::pair<dev_t, ino_t>{st.st_rdev, 0}
                                               : std::pair<dev_t, ino_t>{st.st_dev, st.st_ino};
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) return f;
        seen.push_back(id);
    }
    return std::nullopt;
}

// Opens each member as an image is opened; false after naming the first one that cannot be.
bool membersOpen(const char* command, const std::vector<std::string>& files, std::ostream& err) {
    // This is a check ahead of the real opening, so the code that adds the disks still tests each
    // one itself.
    for (const std::string& f : files) {
        if (f == "-") continue;
        if (const ImageProblem problem = checkImageFile(f)) {
            err << command << ": " << f << ": cannot be opened (" << describeImageProblem(problem) << ")\n";
            return false;
        }
    }
    return true;
}

int runRaidCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // The first "--" divides the line; a later one is passed on to the inner command. The test for
    // something after it is what allows *(dash + 1) to be read further down.
    const auto dash = std::find(args.begin(), args.end(), "--");
    if (dash == args.end() || dash + 1 == args.end()) return raidRefuse("no command after --", err);
    const std::vector<std::string> own(args.begin(), dash);
    const std::optional<CommandLine> line = parseCommandLine("raid", own, kRaidOptions, err);
    if (!line) return 2;
    const std::optional<TRAIDType> level = parseLevel(line->value("--level"));
    if (!level) return raidRefuse("--level must be 0, 5 or jbod", err);
    // A "-" counts as a member here, because the set's width includes its missing disks.
    const auto members = static_cast<uint32_t>(line->positional.size());
    if (members < 2 || members > kMaxRAIDDisks) return raidRefuse("2 to 14 members are needed", err);
    RaidRequest r;
    TParityRotation rotation =
        *level == TRAIDType::RAID5 ? TParityRotation::backwarddyn : TParityRotation::none;
    // The name is checked for every level, so a misspelt rotation is refused even for RAID 0 or
    // JBOD, where the value is then dropped.
    if (line->has("--parity") && !ParityRotationFromName(line->value("--parity"), rotation))
        return raidRefuse("unknown parity rotation " + line->value("--parity"), err);
    if (*level == TRAIDType::RAID5 && rotation == TParityRotation::none)
        return raidRefuse("RAID 5 needs a parity rotation", err);
    if (*level != TRAIDType::RAID5) rotation = TParityRotation::none;
    // The default is put in as text because parseUnsigned refuses the "" that an absent option
    // would give.
    const std::optional<uint64_t> first = parseUnsigned(line->has("--first") ? line->value("--first") : "0");
    if (!first) return raidRefuse("--first takes a block number", err);
    if (*level != TRAIDType::JBOD) {
        // An absent --stripe reads as "" and is refused, so it is compulsory for RAID 0 and 5.
        // 65536 passes; 1000 does not, being no multiple of 512. The upper bound of 2^30 bytes
        // also keeps the later count of blocks within int32_t.
        const std::optional<uint64_t> stripe = parseUnsigned(line->value("--stripe"));
        if (!stripe || *stripe == 0 || *stripe > (uint64_t{1} << 30) || *stripe % kMinImageBytes != 0)
            return raidRefuse("--stripe takes the stripe size in bytes, a multiple of 512", err);
        r.stripeBytes = *stripe;
    }
    r.params = TRAIDParameters(*level, members, *first, 0, rotation);
    if (line->has("--order")) {
        const auto order = parseOrder(line->value("--order"));
        // parseOrder only checks that each number is below kMaxRAIDDisks; whether the list suits
        // this set's member count is left to setDiskOrder.
        if (!order || !r.params.setDiskOrder(*order))
            return raidRefuse("--order must name each member once, from 0", err);
    }
    r.members = line->positional;
    const std::string command = *(dash + 1);
    // Settled before any member file is looked at, so a wrong command is reported as a bad
    // argument (2) and not as an unopenable image (1).
    if (command != "ls" && command != "scan")
        return raidRefuse("the command after -- must be ls or scan", err);
    if (const auto twice = repeatedMember(r.members))
        return raidRefuse(*twice + " is given as two members", err);
    if (!membersOpen("raid", r.members, err)) return 1;
    // The inner command gets the set's name where its image would stand: "raid ... -- ls
    // --partition 0.1" calls lsCommand with {kRaidImage, "--partition", "0.1"}.
    std::vector<std::string> rest{kRaidImage};
    rest.insert(rest.end(), dash + 2, args.end());
    // The request must be in place before the command runs, since opening kRaidImage depends on
    // it, and the old failure text must be gone or it could explain the wrong failure. After the
    // reset, kRaidImage is an ordinary path again.
    gRaidRequest = r;
    gRaidFailure.clear();
    const int result = command == "ls" ? lsCommand(rest, out, err) : scanCommand(rest, out, err);
    gRaidRequest.reset();
    return result;
}

// Runs work on a thread of its own while this one shows its progress; Ctrl-C asks it to stop.
void runWithProgress(const std::function<void()>& work, const std::function<double()>& percent,
                     const std::function<void()>& stop, const std::string& what, std::ostream& err) {
    // The worker uses these locals by reference, so this function must not return before the join.
    // percent and stop are called on the waiting thread while work runs, so whatever they share
    // with work has to be thread-safe.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::thread worker([&] {
        work();
        // finished is set under the mutex so that the waiting thread cannot test it, miss the
        // notification and then sleep. work itself runs without the lock.
        std::scoped_lock l(lock);
        finished = true;
        done.notify_all();
    });
    catchInterrupt();
    bool stopAsked = false;
    std::unique_lock l(lock);
    // The predicate is tested before the first wait and at each wake-up, so work that ends within
    // a second prints no progress at all.
    while (!done.wait_for(l, std::chrono::seconds(1), [&] { return finished; })) {
        // stop is only a request, made once; the loop goes on reporting until the worker has
        // really ended.
        if (interrupted() && !stopAsked) {
            stop();
            stopAsked = true;
        }
        // A negative figure means that there is no progress to show yet.
        const double p = percent();
        if (p >= 0) err << what << " " << Format("%.1f", p) << "%\n";
    }
    l.unlock();
    worker.join();
}

constexpr KnownOption kProbeOptions[] = {{"--level", true},  {"--first", true},   {"--stripes", true},
                                         {"--parity", true}, {"--orders", false}, {"--top", true}};

int raidProbeRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("raid-probe", args, kProbeOptions, err);
    if (!line) return 2;
    const std::optional<TRAIDType> level = parseLevel(line->has("--level") ? line->value("--level") : "5");
    // JBOD simply joins its members end to end, so it has no stripe layout to rank.
    if (!level || *level == TRAIDType::JBOD)
        return refuseArguments("raid-probe", "--level must be 0 or 5", err);
    const auto members = static_cast<uint32_t>(line->positional.size());
    if (members < 2 || members > kMaxRAIDDisks)
        return refuseArguments("raid-probe", "2 to 14 members are needed", err);
    ProbeRequest request;
    request.type = *level;
    // Unlike raid's --stripe, these lists count blocks: with 512-byte blocks, 128 here is 65536
    // there.
    request.firstSectors = line->has("--first") ? line->value("--first") : "0";
    request.stripeSizes = line->has("--stripes") ? line->value("--stripes") : "8 16 32 64 128 256 512 1024";
    // Lists with a value no set can have are refused as a whole, as other bad arguments are.
    for (const auto& [option, text, min, max] :
         {std::tuple{"--first", request.firstSectors, int64_t{0}, kMaxProbeFirstSector},
          std::tuple{"--stripes", request.stripeSizes, int64_t{1}, kMaxProbeStripeSectors}}) {
        std::vector<std::string> refused;
        // Both tests are needed: the first catches a list without any usable number, the second
        // one in which good and bad values are mixed.
        if (parseNumberList(text, min, max, 256, &refused).empty() || !refused.empty())
            return refuseArguments(
                "raid-probe",
                Format("%s takes blank-separated numbers of blocks from %d to %d", option, min, max), err);
    }
    request.probeDiskOrder = line->has("--orders");
    // Each named rotation adds its bit to this mask, so it has to start empty; a name given twice
    // changes nothing.
    request.rotations = 0;
    const std::string parity = line->has("--parity") ? line->value("--parity")
                               : *level == TRAIDType::RAID0
                                   ? "none"
                                   : "forward backward forwarddyn backwarddyn forwarddelay backwarddelay";
    size_t start = 0;
    // Names are separated by one blank. A single blank at the end is harmless, because start then
    // equals the length and the loop ends.
    while (start < parity.size()) {
        const size_t blank = parity.find(' ', start);
        const std::string name =
            parity.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        TParityRotation r{};
        if (!ParityRotationFromName(name, r))
            return refuseArguments("raid-probe", "unknown parity rotation " + name, err);
        request.rotations |= rotationBit(r);
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    const std::optional<uint64_t> top = parseUnsigned(line->has("--top") ? line->value("--top") : "10");
    if (!top || *top == 0) return refuseArguments("raid-probe", "--top takes a count from 1", err);
    if (const auto twice = repeatedMember(line->positional))
        return refuseArguments("raid-probe", *twice + " is given as two members", err);
    if (!membersOpen("raid-probe", line->positional, err)) return 1;

    // The manager keeps the member disks and the set only points to them, so on every way out the
    // set is torn down before the manager clears its disks.
    auto manager = CreateDiskManager();
    auto raid = std::make_unique<TRAIDDisk>();
    for (uint32_t i = 0; i < members; ++i) {
        const std::string& file = line->positional[i];
        // The position stays empty rather than closing up, so index i still matches the member's
        // place on the command line.
        if (file == "-") continue;
        TDisk* disk = manager->addImageDisk(file, false);
        // A disk object may come back without having been opened; a lock count of 0 is treated the
        // same as no disk.
        if (!disk || disk->getLockCount() == 0) {
            err << "raid-probe: " << file << ": cannot be opened (" << whyNotOpened(file) << ")\n";
            raid->teardown();
            manager->clearDisks();
            return 1;
        }
        raid->setMemberDisk(i, disk);
    }
    // Only the level and the member count are real here. The first block, stripe and rotation are
    // fillers, since the candidates to try are described by request.
    raid->setParameters(TRAIDParameters(*level, members, 0, 1, TParityRotation::none));
    // Written by the worker and read by the waiting thread, with stop going the other way, hence
    // the atomics. -1 keeps the progress line silent until the first figure arrives.
    std::atomic<double> percent{-1};
    std::atomic<bool> stop{false};
    // Needs no lock: the worker assigns it, and it is read only after runWithProgress has joined
    // that thread.
    ProbeResult result;
    runWithProgress(
        [&] {
            result = probeParameters(*raid, request, [&](double p, std::span<const ProbeCombination>) {
                percent = p;
                // Returning true tells the probe to stop, so Ctrl-C takes effect at its next
                // progress call.
                return stop.load();
            });
        },
        [&] { return percent.load(); }, [&] { stop = true; }, "probe", err);
    // The figures above are thinned to one a second: the last says that every layout was scored, or where
    // the probe stopped and why.
    if (!result.stopped && result.error.empty()) {
        err << "probe 100.0%\n";
    } else {
        err << "probe stopped";
        if (percent.load() >= 0) err << Format(" at %.1f%%", percent.load());
        err << (result.stopped ? ": cancelled\n" : ": an error ended it\n");
    }
    for (const std::string& note : result.notes) err << "raid-probe: " << note << "\n";
    int exitCode = 0;
    // Only an error makes the exit code 1. A probe that was cancelled still prints its ranking and
    // returns 0.
    if (!result.error.empty()) {
        err << "raid-probe: " << result.error << "\n";
        exitCode = 1;
    }
    if (result.stopped) err << "raid-probe: stopped; the ranking holds the combinations scored so far\n";
    uint64_t rank = 0;
    for (const ProbeCombination& c : result.combinations) {
        // The loop ends at the first unscored combination, so it relies on the scored ones
        // standing first in the list.
        if (rank >= *top || !c.scored) break;
        const TRAIDParameters& p = c.params;
        std::string order;
        // Written in the form that raid's --order reads, for example "0,2,1".
        for (uint32_t i = 0; i < p.diskCount(); ++i) {
            if (i) order += ',';
            order += std::to_string(p.diskAt(i));
        }
        // The stripe column is in sectors, so it must be multiplied by the block size before it is
        // given to raid's --stripe, which takes bytes.
        out << ++rank << '\t' << order << '\t' << p.getFirstSector(0) << '\t' << p.stripeSectors() << '\t'
            << ParityRotationName(p.parityRotation()) << '\t'
            << Format("%.6f\t%.6f\t%.3f\t%.3f\t%.3f\t%.3f", c.score, c.jumps, c.prate, c.cmp, c.raiddelta,
                      c.rawdelta)
            << '\n';
    }
    raid->teardown();
    manager->clearDisks();
    return exitCode;
}

constexpr KnownOption kDiagnoseOptions[] = {{"--burst", true}, {"--map", false}};
// Indexed by the numeric value of TDiagBlockStatus and by position in the map's counts, so the
// words must keep the order of that enum and cover all of it.
const char* const kStatusWords[] = {"unknown", "used", "fs", "free", "bad", "pttable"};

int diagnoseRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("diagnose", args, kDiagnoseOptions, err);
    if (!line) return 2;
    if (line->positional.size() != 1) return refuseArguments("diagnose", "one image is needed", err);
    // The default is 8 MiB. The limit of 2^26 bytes keeps the later cast to uint32_t lossless.
    const std::optional<uint64_t> burst =
        parseUnsigned(line->has("--burst") ? line->value("--burst") : "8388608");
    if (!burst || *burst == 0 || *burst > (uint64_t{1} << 26))
        return refuseArguments("diagnose", "--burst takes 1 to 67108864 bytes", err);
    const std::string& image = line->positional.front();
    auto manager = CreateDiskManager();
    TDisk* disk = manager->addImageDisk(image, manager->scanPartitionTables);
    if (!disk || disk->getLockCount() == 0) {
        err << "diagnose: " << image << ": cannot be opened (" << whyNotOpened(image) << ")\n";
        manager->clearDisks();
        return 1;
    }
    DiagnosticsMap map;
    TRecoveryDiags diags;
    // The callback holds a reference to map, which is declared before diags and so outlives it.
    // The map is read only once the worker is done.
    diags.OnBlockStatus = [&map](TDiagBlockStatus s, uint64_t first, uint64_t count) {
        map.add(s, first, count);
    };
    diags.SetDisk(disk);
    diags.Reset();
    diags.SetScanBurstSize(static_cast<uint32_t>(*burst));
    diags.AutomountLogicalDisk();
    // Declared before the engine, which keeps a pointer to it, so that the engine is destroyed
    // first.
    ProbeObserver observer(err, "diagnose");
    TRecovery engine;
    engine.setObserver(&observer);
    catchInterrupt();
    const bool finished = runInWorker(engine, [&] { return startDiagnosticsThread(engine, diags); });
    const auto counts = map.counts();
    // Every status gets a line, also at 0 and also after an interrupted scan, in which case the
    // figures cover only the part that was reached.
    for (size_t i = 0; i < counts.size(); ++i) out << kStatusWords[i] << '\t' << counts[i] << '\n';
    // These ranges come from the disk's own bad-block list, while the counts and the runs come
    // from the map.
    for (const TBadBlockEntry& e : disk->badBlockMan().entries())
        out << "bad-range\t" << e.fromBlock << '\t' << e.toBlock << '\n';
    if (line->has("--map"))
        for (const DiagRun& r : map.runs())
            out << "run\t" << r.first << '\t' << r.count << '\t'
                << kStatusWords[static_cast<size_t>(r.status)] << '\n';
    if (!finished) err << "diagnose: stopped at block " << diags.currentBlock() << "\n";
    const uint64_t badBlocks = counts[static_cast<size_t>(TDiagBlockStatus::bad)];
    if (badBlocks > 0) err << "diagnose: " << badBlocks << " bad blocks\n";
    // diags lets go of the disk before the manager clears it.
    diags.SetDisk(nullptr);
    manager->clearDisks();
    // Success means both a complete scan and no bad block; an interrupted scan returns 1 even if
    // it found nothing bad.
    return finished && badBlocks == 0 ? 0 : 1;
}

}  // namespace

// Outside a raid command this is false even for the name kRaidImage itself.
bool isRaidImage(const std::string& image) {
    return gRaidRequest.has_value() && image == kRaidImage;
}

// The fallback covers failures for which addCommandDisk left no reason, such as one inside
// addRAIDDisk.
std::string raidOpenFailure() {
    return gRaidFailure.empty() ? "see the log" : gRaidFailure;
}

// For a plain image the result is passed on unchecked, so the caller must test it for null and for
// a lock count of 0. For the set, nullptr comes with the reason in gRaidFailure, and members
// already added stay with the manager until the caller clears it.
TDisk* addCommandDisk(TDiskManager& manager, const std::string& image, bool scanPartitions) {
    if (!isRaidImage(image)) return manager.addImageDisk(image, scanPartitions);
    const RaidRequest& r = *gRaidRequest;
    auto raid = std::make_unique<TRAIDDisk>();
    for (uint32_t i = 0; i < r.members.size(); ++i) {
        if (r.members[i] == "-") continue;
        TDisk* member = manager.addImageDisk(r.members[i], false);
        if (!member || member->getLockCount() == 0) {
            gRaidFailure = r.members[i] + ": " + whyNotOpened(r.members[i]);
            raid->teardown();
            return nullptr;
        }
        raid->setMemberDisk(i, member);
    }
    // Works on a copy, so the request keeps its original form if the command opens the set again.
    TRAIDParameters params = r.params;
    // Possible only now, because the block size comes from the members. 65536 bytes on 4096-byte
    // blocks make 16 sectors; 2048 bytes leave a remainder and are refused. JBOD's 0 passes.
    if (r.stripeBytes % raid->getBlockSize() != 0) {
        gRaidFailure = Format("the stripe of %d bytes is no multiple of the members' %d-byte blocks",
                              r.stripeBytes, raid->getBlockSize());
        raid->teardown();
        return nullptr;
    }
    params.setStripeSectors(static_cast<int32_t>(r.stripeBytes / raid->getBlockSize()));
    // The order matters: the set is opened only if it has accepted its parameters.
    if (!raid->setParameters(params) || !raid->open(false)) {
        gRaidFailure = "the members do not make a set with these parameters (see the log)";
        raid->teardown();
        return nullptr;
    }
    // From here the manager owns the set as well as its members, so there is no teardown on this
    // path.
    return manager.addRAIDDisk(std::move(raid), scanPartitions);
}

// The implementations sit in the unnamed namespace; this and the two functions below are their
// entry points for the rest of the program.
int raidCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return runRaidCommand(args, out, err);
}

int raidProbeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return raidProbeRun(args, out, err);
}

int diagnoseCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return diagnoseRun(args, out, err);
}

}  // namespace salvor::probe
