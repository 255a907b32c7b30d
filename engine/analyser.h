#pragma once
// TAbstractAnalyser: the base of every scan participant (one per file-system reader, plus the carving).
// Created per scan by the analyser factory or by the engine, owned by the engine, driven by the scan
// driver on the scan's worker thread.

#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "core/base_object.h"
#include "engine/recovery_types.h"

namespace salvor {

class TRecovery;

class TAbstractAnalyser : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TAbstractAnalyser)

    // (sender, found): called for every item, folder, volume, disk or structure the analyser creates.
    using FoundEvent = std::function<void(TAbstractAnalyser* sender, TBaseObject* found)>;

    explicit TAbstractAnalyser(TRecovery* recovery);
    ~TAbstractAnalyser() override = default;

    // Once on every analyser before the first scan position.
    virtual void scanBegin() = 0;
    // At each scan position where some analyser wants the data; reads the engine's current window.
    virtual void scan() = 0;
    // Once after the last position (also after a cancel).
    virtual void scanEnd() = 0;
    // How many bytes from the scan position the analyser wants to see at once.
    virtual int32_t getPreferredAnalyseSize() = 0;
    // True when the analyser has no interest in the allocation block's data.
    virtual bool canSkipBlock(bool isUsed, int64_t allocBlock) = 0;
    // Asked once after scanBegin: the blocks of the scanned disk the analyser wants to be shown (ranges of
    // disk blocks, inclusive, in any order), or nothing when it wants to see every block, which is what
    // most do. When every running analyser names its blocks, the scan walks only those, and its
    // progress counts them; an empty list says it needs no block at all.
    virtual std::optional<std::vector<TScanRange>> getWantedRanges() { return std::nullopt; }

    bool stopped() const { return fStopped; }
    void setStopped(bool stopped) { fStopped = stopped; }
    TRecovery* owner() const { return fOwner; }

    FoundEvent OnFound;
    // Calls OnFound when it is set.
    void fireFound(TBaseObject* found);

    // Marks the analyser stopped and logs "freeing" with its own class name while it is still whole,
    // then destroys it as every TBaseObject is destroyed.
    static void operator delete(TAbstractAnalyser* p, std::destroying_delete_t);
    static void operator delete(void* p) noexcept { ::operator delete(p); }

private:
    TRecovery* fOwner;
    bool fStopped = false;
};

}  // namespace salvor
