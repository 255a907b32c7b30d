#pragma once
// Fake scan participants for tests of the scan driver: an analyser that records every block it is shown
// and answers the skip question as scripted, a volume with a chosen allocation block size and used
// blocks, and a partition to hang on a fake disk. The analysers are made by the engine through the
// analyser registry; ScopedAnalyserClass registers one for a test's lifetime.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "engine/analyser.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "engine/volume.h"

namespace salvor::test {

// What the analysers of one test saw, in the order they saw it.
struct ScanRecord {
    struct Seen {
        std::string tag;
        int64_t engineBlock;
        int64_t diskOfs;
        uint32_t windowSize;
        std::vector<uint8_t> head;  // the first bytes of the window (up to 16)
        uint8_t byteAt9MiB;         // 0 when the window is shorter
        bool blockUsed;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    std::vector<std::string> calls;  // "tag:scanBegin", "tag:scanEnd"
    int skipQuestions = 0;
    // Called by every analyser's scanEnd().
    std::function<void()> onEnd;

    std::vector<int64_t> blocksOf(const std::string& tag);
    std::vector<std::string> tagsAtBlock(int64_t engineBlock);
};

struct AnalyserScript {
    enum class Skip { Never, Used, Always };
    int32_t preferredSize = 512;
    Skip skip = Skip::Never;
    // At these engine blocks scan() moves the position to the disk offset.
    std::vector<std::pair<int64_t, int64_t>> skipTo;
    // At these engine blocks scan() raises.
    std::set<int64_t> throwAt;
    // The analyser stops itself once it saw this many blocks (0: never).
    int stopAfter = 0;
    // What getWantedRanges answers (disk blocks): nothing = every block.
    std::optional<std::vector<TScanRange>> wanted;
    // The analyser takes runs of blocks (it then never moves the position or raises).
    bool runs = false;
    // Called in every scan() after the record was made.
    std::function<void(TRecovery& engine, int64_t engineBlock)> onScan;
};

class FakeAnalyser : public TAbstractAnalyser {
public:
    SALVOR_CLASS_NAME(FakeAnalyser)
    FakeAnalyser(TRecovery* recovery, std::string tag, AnalyserScript script,
                 std::shared_ptr<ScanRecord> record);

    void scanBegin() override;
    void scan() override;
    bool takesBlockRuns() const override { return fScript.runs; }
    void scanBlocks(const ScanBlockRun& run) override;
    void scanEnd() override;
    int32_t getPreferredAnalyseSize() override { return fScript.preferredSize; }
    bool canSkipBlock(bool isUsed, int64_t allocBlock) override;
    std::optional<std::vector<TScanRange>> getWantedRanges() override { return fScript.wanted; }

private:
    void see(int64_t block, int64_t diskOfs, ByteView window, bool used);

    std::string fTag;
    AnalyserScript fScript;
    std::shared_ptr<ScanRecord> fRecord;
    int fSeen = 0;
};

// Registers a FakeAnalyser (tagged with the type's name) for the type while it lives.
class ScopedAnalyserClass {
public:
    ScopedAnalyserClass(TFileSystemType type, AnalyserScript script, std::shared_ptr<ScanRecord> record);
    ~ScopedAnalyserClass();
    ScopedAnalyserClass(const ScopedAnalyserClass&) = delete;
    ScopedAnalyserClass& operator=(const ScopedAnalyserClass&) = delete;

private:
    TFileSystemType fType;
    AnalyserFactory fPrevious;
};

// Installs a fake carving analyser for the engines made while it lives; the carving's own comes back.
class ScopedRawAnalyser {
public:
    ScopedRawAnalyser(AnalyserScript script, std::shared_ptr<ScanRecord> record);
    ~ScopedRawAnalyser();
    ScopedRawAnalyser(const ScopedRawAnalyser&) = delete;
    ScopedRawAnalyser& operator=(const ScopedRawAnalyser&) = delete;
    // The signature-matcher switch as the engine last set it.
    bool useSigMatcher() const { return *fSigMatcher; }

private:
    std::shared_ptr<bool> fSigMatcher;
    RawAnalyserFactory fPrevious;
};

// A mounted volume for scans: allocation blocks of a chosen size from a chosen disk offset, used as the
// predicate says.
struct ScanVolumeShape {
    int32_t allocBlockSize = 512;
    int64_t firstAllocBlockOfs = 0;
    std::function<bool(int64_t allocBlock)> used = [](int64_t) { return false; };
    bool mounts = true;
};

class ScanFakeVolume : public TVolume {
public:
    SALVOR_CLASS_NAME(ScanFakeVolume)
    ScanFakeVolume(TDisk* disk, TScanParams* params, ScanVolumeShape shape);
    bool isAllocationBlockUsed(int64_t block) override { return fShape.used(block); }
    bool mount(bool addRootItem) override;

private:
    ScanVolumeShape fShape;
};

// A block range of a parent disk as the partition list holds it.
class FakePartition : public TDisk {
public:
    SALVOR_CLASS_NAME(FakePartition)
    FakePartition(uint64_t firstBlock, uint64_t blockCount);
    bool isPartition() const override { return true; }

protected:
    bool openImpl(bool) override { return true; }
    void closeImpl() override {}
    bool readBlocksImpl(std::span<uint8_t>, uint64_t) override { return false; }
    bool writeBlocksImpl(uint32_t, const void*, uint64_t) override { return false; }
};

}  // namespace salvor::test
