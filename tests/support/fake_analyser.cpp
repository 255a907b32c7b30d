/*
 * Analysers that write what the engine shows them into a shared ScanRecord and then act out a
 * script: refuse or accept skipping, stop, throw or move the scan position. The scoped classes
 * install factories that give each new analyser its own copy of the script but the same record, so
 * one test can follow several analysers in one order. Their destructors put the displaced factory
 * back, so scopes that replace the same factory must end in reverse order.
 */
#include "support/fake_analyser.h"

#include <algorithm>
#include <stdexcept>

#include "engine/recovery_types.h"

namespace salvor::test {

std::vector<int64_t> ScanRecord::blocksOf(const std::string& tag) {
    std::scoped_lock l(lock);
    std::vector<int64_t> out;
    for (const Seen& s : seen)
        if (s.tag == tag) out.push_back(s.engineBlock);
    return out;
}

std::vector<std::string> ScanRecord::tagsAtBlock(int64_t engineBlock) {
    std::scoped_lock l(lock);
    std::vector<std::string> out;
    for (const Seen& s : seen)
        if (s.engineBlock == engineBlock) out.push_back(s.tag);
    return out;
}

FakeAnalyser::FakeAnalyser(TRecovery* recovery, std::string tag, AnalyserScript script,
                           std::shared_ptr<ScanRecord> record)
    : TAbstractAnalyser(recovery), fTag(std::move(tag)), fScript(std::move(script)),
      fRecord(std::move(record)) {}

void FakeAnalyser::scanBegin() {
    std::scoped_lock l(fRecord->lock);
    fRecord->calls.push_back(fTag + ":scanBegin");
}

void FakeAnalyser::scanEnd() {
    {
        std::scoped_lock l(fRecord->lock);
        fRecord->calls.push_back(fTag + ":scanEnd");
    }
    // Runs after the lock is released, so the callback may call blocksOf() or tagsAtBlock(), which
    // take the same mutex.
    if (fRecord->onEnd) fRecord->onEnd();
}

// Counts the question before answering, in one total for all analysers that share the record.
bool FakeAnalyser::canSkipBlock(bool isUsed, int64_t) {
    {
        std::scoped_lock l(fRecord->lock);
        ++fRecord->skipQuestions;
    }
    switch (fScript.skip) {
    case AnalyserScript::Skip::Never: return false;
    case AnalyserScript::Skip::Used: return isUsed;
    case AnalyserScript::Skip::Always: return true;
    }
    return false;
}

// Builds the entry before locking, so copying the head does not hold up other analysers. The byte
// at 0x900000 needs a window at least one byte longer than that; a window of exactly 0x900000
// bytes records 0.
void FakeAnalyser::see(int64_t block, int64_t diskOfs, ByteView window, bool used) {
    ScanRecord::Seen s{
        fTag,
        block,
        diskOfs,
        static_cast<uint32_t>(window.size()),
        std::vector<uint8_t>(window.data(), window.data() + std::min<size_t>(window.size(), 16)),
        window.size() > 0x900000 ? window.data()[0x900000] : uint8_t{0},
        used};
    std::scoped_lock l(fRecord->lock);
    fRecord->seen.push_back(std::move(s));
}

// Records the blocks of a run as unused, since no used state is asked for here. With stopAfter 3,
// a run of 8 on a fresh analyser records three blocks, and the stop then ends the loop.
void FakeAnalyser::scanBlocks(const ScanBlockRun& run) {
    for (uint32_t i = 0; i < run.count && !stopped(); ++i) {
        see(run.firstScanBlock + i, run.diskOfs(i), run.blockWindow(i), false);
        if (fScript.stopAfter > 0 && ++fSeen >= fScript.stopAfter) setStopped(true);
    }
}

// The order matters: the block is recorded and counted first, so one that throws still shows up in
// the record. A stop takes effect before the throw, and a throw leaves the skipTo entries of that
// block unused.
void FakeAnalyser::scan() {
    TRecovery& engine = *owner();
    const int64_t block = engine.getScanEngineBlock();
    see(block, engine.getScanDiskOfs(), engine.getScanWindow(), engine.isScanBlockUsed());
    ++fSeen;
    if (fScript.onScan) fScript.onScan(engine, block);
    if (fScript.stopAfter > 0 && fSeen >= fScript.stopAfter) setStopped(true);
    if (fScript.throwAt.count(block)) throw std::runtime_error("scripted analyser failure");
    for (const auto& [at, ofs] : fScript.skipTo)
        if (at == block) engine.skipScanToOfs(ofs);
}

ScopedAnalyserClass::ScopedAnalyserClass(TFileSystemType type, AnalyserScript script,
                                         std::shared_ptr<ScanRecord> record)
    : fType(type) {
    const std::string tag = FileSystemTypeName(type);
    fPrevious = RegisterAnalyserClass(type, [tag, script, record](TRecovery* recovery) {
        return std::make_unique<FakeAnalyser>(recovery, tag, script, record);
    });
}

ScopedAnalyserClass::~ScopedAnalyserClass() {
    RegisterAnalyserClass(fType, std::move(fPrevious));
}

ScopedRawAnalyser::ScopedRawAnalyser(AnalyserScript script, std::shared_ptr<ScanRecord> record)
    : fSigMatcher(std::make_shared<bool>(true)) {
    // The switch is held by shared pointer, so the callbacks stay valid in an engine that outlives
    // this object. Engines made in one scope share the one switch.
    auto sig = fSigMatcher;
    fPrevious = TRecovery::setRawAnalyserFactory([script, record, sig](TRecovery* recovery) {
        RawAnalyserBinding binding;
        binding.analyser = std::make_unique<FakeAnalyser>(recovery, "Raw", script, record);
        binding.getUseSigMatcher = [sig] { return *sig; };
        binding.setUseSigMatcher = [sig](bool on) { *sig = on; };
        return binding;
    });
}

ScopedRawAnalyser::~ScopedRawAnalyser() {
    TRecovery::setRawAnalyserFactory(std::move(fPrevious));
}

ScanFakeVolume::ScanFakeVolume(TDisk* disk, TScanParams* params, ScanVolumeShape shape)
    : TVolume(disk, params), fShape(std::move(shape)) {
    setAllocBlockSize(fShape.allocBlockSize);
    setFirstAllocBlockOfs(fShape.firstAllocBlockOfs);
}

// Clears the success flag first, so a failed mount cannot keep the success of an earlier one.
bool ScanFakeVolume::mount(bool addRootItem) {
    setFlag(flag_mountSuccess, false);
    if (!fShape.mounts) return false;
    setFlag(flag_mountSuccess, true);
    setFlag(flag_notyetmounted, false);
    if (addRootItem) createRootItem("fake");
    return true;
}

FakePartition::FakePartition(uint64_t firstBlock, uint64_t blockCount) {
    setParentBaseBlock(firstBlock);
    setBlockCount(blockCount);
    setName("part@" + std::to_string(firstBlock));
}

}  // namespace salvor::test
